/*
 * Table-driven tests of the usage normalisers. Each case feeds JSON text to normalize_usage_window
 * or usage_snapshot_from_response and compares the compact dump of the result, or the error text,
 * with an expected string. Because dump_compact sorts keys and writes floats with a fraction,
 * expected strings list members alphabetically and show percentages such as 42.0. A last test
 * fixes the three-member shape produced by check_status_to_value.
 */
#include "core/usage/usage_types.h"

#include <gtest/gtest.h>

namespace trellick {
namespace {

struct WindowCase {
  const char* name;
  const char* window;    // JSON text of the window, or "" for none
  const char* expected;  // compact JSON of the UsageWindow, or "" for nothing
};

TEST(UsageTypes, NormalisesWindows) {
  // Window minutes are seconds divided by 60 and rounded up: 18000 gives 300, 1 gives 1, 61 gives
  // 2 and 59.5 gives 1. Zero, negative or text values give null, and 1e300 clamps to the largest
  // int64. reset_at survives only as an integer inside int64, so 1.7e9 and 1700000000.0, which
  // parse as floats, are dropped, while -3 is kept.
  const WindowCase cases[] = {
      {"integer percent is a float, minutes from seconds",
       R"({"used_percent":42,"limit_window_seconds":18000,"reset_at":1700000000})",
       R"({"resets_at":1700000000,"used_percent":42.0,"window_minutes":300})"},
      {"one second rounds up to a minute", R"({"used_percent":1.5,"limit_window_seconds":1})",
       R"({"resets_at":null,"used_percent":1.5,"window_minutes":1})"},
      {"61 seconds is two minutes", R"({"used_percent":0,"limit_window_seconds":61})",
       R"({"resets_at":null,"used_percent":0.0,"window_minutes":2})"},
      {"fractional seconds", R"({"used_percent":0,"limit_window_seconds":59.5})",
       R"({"resets_at":null,"used_percent":0.0,"window_minutes":1})"},
      {"zero window", R"({"used_percent":5,"limit_window_seconds":0})",
       R"({"resets_at":null,"used_percent":5.0,"window_minutes":null})"},
      {"negative window", R"({"used_percent":5,"limit_window_seconds":-60})",
       R"({"resets_at":null,"used_percent":5.0,"window_minutes":null})"},
      {"window as text", R"({"used_percent":5,"limit_window_seconds":"60"})",
       R"({"resets_at":null,"used_percent":5.0,"window_minutes":null})"},
      {"huge window saturates", R"({"used_percent":5,"limit_window_seconds":1e300})",
       R"({"resets_at":null,"used_percent":5.0,"window_minutes":9223372036854775807})"},
      {"reset with exponent dropped", R"({"used_percent":5,"reset_at":1.7e9})",
       R"({"resets_at":null,"used_percent":5.0,"window_minutes":null})"},
      {"reset with fraction dropped", R"({"used_percent":5,"reset_at":1700000000.0})",
       R"({"resets_at":null,"used_percent":5.0,"window_minutes":null})"},
      {"reset beyond int64 dropped", R"({"used_percent":5,"reset_at":18446744073709551615})",
       R"({"resets_at":null,"used_percent":5.0,"window_minutes":null})"},
      {"negative reset kept", R"({"used_percent":5,"reset_at":-3})",
       R"({"resets_at":-3,"used_percent":5.0,"window_minutes":null})"},
      {"percent as text drops the window", R"({"used_percent":"42"})", ""},
      {"percent missing drops the window", R"({"limit_window_seconds":60})", ""},
      {"not an object", "[1,2]", ""},
      {"no window", "", ""},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Json> value;
    // The empty window text is detected by its first character; "[1,2]" still parses, so only the
    // normaliser rejects it.
    if (*c.window) value = parse_json(c.window).value();
    // A null pointer models an absent window member, as distinct from a present member of the
    // wrong type.
    const std::optional<UsageWindow> window = normalize_usage_window(value ? &*value : nullptr);
    // An empty expected string means the window must be dropped entirely, not returned with null
    // members.
    if (!*c.expected) {
      EXPECT_FALSE(window.has_value());
      continue;
    }
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(dump_compact(usage_window_to_value(*window)), c.expected);
  }
}

// ok selects whether expected is compared with the dumped snapshot or with the error message.
struct SnapshotCase {
  const char* name;
  const char* response;
  const char* expected;  // compact snapshot, or the error text
  bool ok;
};

TEST(UsageTypes, BuildsSnapshots) {
  // Missing or ill-typed pieces degrade member by member. A snapshot needs at least one usable
  // window. plan_type keeps any string, even an empty one, and becomes null otherwise. credits
  // must be an object, its empty balance becomes null, and each flag is true only for a JSON true,
  // so "yes" gives false.
  const SnapshotCase cases[] = {
      {"only secondary", R"({"rate_limit":{"secondary_window":{"used_percent":7}}})",
       R"({"credits":null,"plan_type":null,"primary":null,"secondary":{"resets_at":null,"used_percent":7.0,"window_minutes":null}})",
       true},
      {"credits with only an empty balance",
       R"({"rate_limit":{"primary_window":{"used_percent":1}},"credits":{"balance":""},"plan_type":""})",
       R"({"credits":{"balance":null,"has_credits":false,"unlimited":false},"plan_type":"","primary":{"resets_at":null,"used_percent":1.0,"window_minutes":null},"secondary":null})",
       true},
      {"credits flags only for true",
       R"({"rate_limit":{"primary_window":{"used_percent":1}},"credits":{"has_credits":true,"unlimited":"yes","balance":"12.5"},"plan_type":7})",
       R"({"credits":{"balance":"12.5","has_credits":true,"unlimited":false},"plan_type":null,"primary":{"resets_at":null,"used_percent":1.0,"window_minutes":null},"secondary":null})",
       true},
      {"credits not an object",
       R"({"rate_limit":{"primary_window":{"used_percent":1}},"credits":true})",
       R"({"credits":null,"plan_type":null,"primary":{"resets_at":null,"used_percent":1.0,"window_minutes":null},"secondary":null})",
       true},
      {"no windows", R"({"rate_limit":{"primary_window":{"used_percent":"x"}}})",
       "Usage API response contained no rate limit data.", false},
      {"rate_limit not an object", R"({"rate_limit":"busy"})",
       "Usage API response contained no rate limit data.", false},
      {"not an object", "[]", "Usage API response contained no rate limit data.", false},
  };
  for (const SnapshotCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every response text here parses, so only usage_snapshot_from_response decides success.
    Result<UsageSnapshot> snapshot = usage_snapshot_from_response(parse_json(c.response).value());
    // ASSERT stops the case when success differs, before the wrong accessor of the Result is read.
    ASSERT_EQ(snapshot.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(dump_compact(usage_snapshot_to_value(*snapshot)), c.expected);
    } else {
      EXPECT_EQ(snapshot.error(), c.expected);
    }
  }
}

TEST(UsageTypes, CheckStatusShape) {
  // A default UsageResult with only ok set yields a null error and expired false; usage_error
  // carries its text and expired flag, with ok false.
  UsageResult ok;
  ok.ok = true;
  EXPECT_EQ(dump_compact(check_status_to_value(ok)), R"({"error":null,"expired":false,"ok":true})");
  EXPECT_EQ(dump_compact(check_status_to_value(usage_error("gone", true))),
            R"({"error":"gone","expired":true,"ok":false})");
}

}  // namespace
}  // namespace trellick
