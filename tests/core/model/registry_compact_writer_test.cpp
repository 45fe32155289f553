/*
 * Checks that append_registry_compact, the direct compact writer, gives exactly the bytes of
 * dump_compact applied to the tree that registry_to_value builds. A table of registry builders
 * covers defaults, absent and null optionals, unrecognised keys sorted around recognised ones,
 * name clashes, invalid UTF-8, escapes, non-ASCII text and extreme numbers. Each builder runs
 * afresh for each use, and the two texts are compared. The same builders are multiplied into a
 * registry of thousands of accounts, which is also turned into file text, parsed back and written
 * again to show the round trip holds. Registry fixtures on disk are compared the same way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "core/model/registry_model.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::read_bytes;

// The reference: the page's copy built as a tree, then dumped.
std::string tree_text(const Registry& registry) {
  return dump_compact(registry_to_value(registry));
}

// Starts from an empty string, so the result holds only the registry text; appending to existing
// content is covered by its own test.
std::string compact_text(const Registry& registry) {
  std::string out;
  append_registry_compact(out, registry);
  return out;
}

// Sets every scalar member so the writer emits values rather than nulls. The key joins the two ids
// with "::", e.g. "user-1" and "acct-1" give "user-1::acct-1".
Account chatgpt_account(const std::string& user, const std::string& account) {
  Account a;
  a.account_key = user + "::" + account;
  a.chatgpt_user_id = user;
  a.chatgpt_account_id = account;
  a.email = user + "@example.com";
  a.auth_mode = "chatgpt";
  a.plan = "plus";
  a.created_at = 1700000000;
  a.last_used_at = 1700000100;
  a.last_usage_at = 1700000200;
  return a;
}

// Takes the reasoning effort as an optional so the cases can write the provider both with a value
// and with it absent.
Account provider_account(std::optional<std::string> effort) {
  Account a;
  a.account_key = "provider::api.example.org::abcd";
  a.email = "api.example.org";
  a.alias = "House";
  a.account_name = "sk-…abcd";
  a.auth_mode = "provider";
  Provider p;
  p.id = "openai";
  p.base_url = "https://api.example.org/v1";
  p.model = "house-model-1";
  p.model_reasoning_effort = std::move(effort);
  a.provider = p;
  return a;
}

// Unrecognised keys that sort before, between and after the recognised ones,
// including prefixes of them, upper case (sorts before lower case), the empty
// key and bytes above ASCII (sort last, compared unsigned).
ExtraKeys extras_around(const std::vector<std::string>& names) {
  // Each name gets its position in the list as its value (0, 1, 2, ...), so a misplaced or dropped
  // key changes the text visibly; a repeated name would keep only its later number.
  ExtraKeys extra;
  int n = 0;
  for (const std::string& name : names) extra[name] = n++;
  return extra;
}

// build is a factory rather than a stored Registry, so each use gets a fresh copy that the large
// test can alter.
struct Case {
  const char* name;
  std::function<Registry()> build;
};

const Case kCases[] = {
    {"the default registry", [] { return Registry{}; }},
    {"ChatGPT and provider accounts",
     [] {
       Registry r;
       r.active_account_key = "user-1::acct-1";
       r.previous_active_account_key = "provider::api.example.org::abcd";
       r.active_account_activated_at_ms = 1700000000123;
       r.accounts = {chatgpt_account("user-1", "acct-1"), provider_account("high"),
                     provider_account(std::nullopt)};
       return r;
     }},
    {"every optional absent",
     [] {
       Registry r;
       // A default-constructed account leaves every optional unset, while the next one holds
       // present optionals whose Json is null; both writers must agree on each form.
       r.accounts.emplace_back();
       Account with_null_values;
       with_null_values.last_usage = Json(nullptr);
       with_null_values.last_local_rollout = Json(nullptr);
       r.accounts.push_back(with_null_values);
       return r;
     }},
    {"extras at the registry level",
     [] {
       Registry r;
       r.extra = extras_around({"", "A", "a", "account", "accountsz", "active", "b", "interval",
                                "previous", "schema_version_", "zz", "\x7f", "\xc3\xa9"});
       r.accounts.push_back(chatgpt_account("u", "a"));
       return r;
     }},
    {"extras at the account and provider levels",
     [] {
       Registry r;
       Account a = provider_account("low");
       a.extra = extras_around({"Z", "a", "account_key_", "account_namf", "b", "created", "f",
                                "last_", "last_usage_", "last_usage_b", "last_usf", "n", "plan_",
                                "providers", "q", "\xe5\xb7\xa5"});
       a.provider->extra = extras_around({"", "a", "base_url_", "c", "ia", "model_", "zz"});
       r.accounts.push_back(a);
       return r;
     }},
    {"a stray extra named like a recognised member loses to it",
     [] {
       Registry r;
       // Each of these extras except zzz shares a name with a recognised member, so the writers
       // must drop it in favour of the member and write that name once.
       r.extra["accounts"] = "stray";
       r.extra["schema_version"] = 99;
       r.extra["zzz"] = true;
       Account a = provider_account("high");
       a.extra["email"] = "stray";
       a.extra["provider"] = nullptr;
       a.extra["account_key"] = Json::object();
       a.provider->extra["id"] = 1;
       a.provider->extra["model_reasoning_effort"] = "stray";
       r.accounts.push_back(a);
       return r;
     }},
    {"invalid UTF-8 in values and keys",
     [] {
       Registry r;
       r.active_account_key = "bad\xff";
       Account a = chatgpt_account("u", "a");
       a.alias = "cut \xe6\x97";
       a.email = "\xc0\xaf overlong \xed\xa0\x80 surrogate \xf4\x90\x80\x80 too high";
       a.extra["key\xfe"] = "v\x80";
       a.last_usage = Json{{"note", "\xff"}};
       r.accounts.push_back(a);
       r.extra["\xff"] = 1;
       return r;
     }},
    {"control characters, quotes and backslashes",
     [] {
       Registry r;
       Account a = chatgpt_account("u", "a");
       a.alias = std::string("tab\there \"q\" \\ \b\f\n\r \x01\x1f \x7f nul:") + '\0' + "end";
       a.account_name = "/ not escaped";
       a.extra["line\nbreak"] = "\x1b[0m";
       r.accounts.push_back(a);
       return r;
     }},
    {"text beyond ASCII",
     [] {
       Registry r;
       Account a = chatgpt_account("émile", "工作");
       a.alias = "工作アカウント 🙂";
       a.provider = provider_account("high").provider;
       a.provider->model = "модель";
       r.accounts.push_back(a);
       return r;
     }},
    {"numbers and nested values in the free members",
     [] {
       Registry r;
       r.schema_version = 3;
       r.interval_seconds = std::numeric_limits<uint64_t>::max();
       r.active_account_activated_at_ms = std::numeric_limits<int64_t>::min();
       Account a = chatgpt_account("u", "a");
       a.created_at = std::numeric_limits<int64_t>::max();
       a.last_used_at = -5;
       a.last_usage = Json::parse(R"({
           "secondary": null, "primary": {"window_minutes": 300, "used_percent": 42.0,
           "resets_at": 1700003600}, "plan_type": "plus", "tiny": 1.5e-7, "huge": 1e300,
           "negative_zero": -0.0, "tenth": 0.1, "max": 18446744073709551615, "min": -9223372036854775808,
           "credits": {"unlimited": false, "has_credits": true, "balance": 12.5},
           "lists": [[], {}, [1, [2, [3]]], {"b": {"a": null}}]})");
       // The NaN is added after parsing because JSON text cannot carry it; both writers must treat
       // it the same way.
       a.last_usage->emplace("not_a_number", std::nan(""));
       a.last_local_rollout = Json::parse(R"([1, 2.5, "x", {"z": 1, "a": 2}])");
       a.extra["deep"] = Json::parse(R"({"z": [{"y": {"x": [true, false, null]}}], "a": {}})");
       r.accounts.push_back(a);
       return r;
     }},
};

TEST(RegistryCompactText, EqualsTheDumpOfTheTree) {
  // SCOPED_TRACE attaches the case name to any mismatch, so a failure points at its builder.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Registry registry = c.build();
    EXPECT_EQ(compact_text(registry), tree_text(registry));
  }
}

// Thousands of accounts are written in slices on several threads; the text
// is the same as written in one go, and the file text reads back as itself.
TEST(RegistryCompactText, ALargeRegistryIsWrittenAsInOneGo) {
  Registry registry;
  // The ten builders yield 0, 3, 2 and then one account each, which is 12 accounts per ten rounds.
  // 4321 rounds give 432 full cycles (5184 accounts), plus a last round on the default case, which
  // adds none.
  for (size_t i = 0; i < 4321; ++i) {
    const Registry sample = kCases[i % std::size(kCases)].build();
    // The account is taken by value so its key can be suffixed without touching the sample.
    for (Account account : sample.accounts) {
      // The "#i" suffix ties each key to its round, so the later key comparison catches accounts
      // reordered across copies of the same case.
      account.account_key += "#" + std::to_string(i);
      registry.accounts.push_back(std::move(account));
    }
  }
  ASSERT_GT(registry.accounts.size(), 4000u);
  EXPECT_EQ(compact_text(registry), tree_text(registry));

  // Parsing the file text back must keep the count and order of accounts, and writing the result
  // again must reproduce the text byte for byte.
  const std::string file_text = registry_to_file_text(registry);
  Result<Registry> parsed = parse_registry(file_text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_EQ(parsed->accounts.size(), registry.accounts.size());
  for (size_t i = 0; i < registry.accounts.size(); ++i) {
    ASSERT_EQ(parsed->accounts[i].account_key, registry.accounts[i].account_key) << i;
  }
  EXPECT_EQ(registry_to_file_text(*parsed), file_text);
}

TEST(RegistryCompactText, AppendsAfterWhatIsThere) {
  // kCases[1] is the mixed-account case. The writer must leave the "prefix:" already in the string
  // in front of its output.
  const Registry registry = kCases[1].build();
  std::string out = "prefix:";
  append_registry_compact(out, registry);
  EXPECT_EQ(out, "prefix:" + tree_text(registry));
}

TEST(RegistryCompactText, EqualsTheDumpOfTheTreeForTheRegistryFixtures) {
  size_t registries = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(TRELLICK_TEST_DATA))) {
    // Only regular .json files are considered, and those parse_registry refuses are skipped as not
    // being registries.
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    Result<Registry> parsed = parse_registry(read_bytes(entry.path()));
    if (!parsed) continue;
    SCOPED_TRACE(entry.path().string());
    ++registries;
    EXPECT_EQ(compact_text(*parsed), tree_text(*parsed));
  }
  // Keeps the test from passing vacuously when no fixture parses.
  EXPECT_GE(registries, 1u);
}

}  // namespace
}  // namespace trellick
