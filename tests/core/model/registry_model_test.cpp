/*
 * Tests reading and writing the registry file. A golden registry built in code must write exactly
 * the golden file's bytes, and that file must parse and write back unchanged, keeping unrecognised
 * keys at each level. Further tests pin down the default and minimal outputs, the text of each
 * refusal and the schema guard, and how nulls are read. They also cover refusing deep nesting and
 * agreement between sliced and single-thread parsing of a large file. The last ones check
 * load_registry on missing, empty, newer and unreadable files, and the shape of registry_to_value.
 */
#include "core/model/registry_model.h"

#include <gtest/gtest.h>

#include "core/registry/registry_store.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::read_bytes;

const std::filesystem::path kGolden =
    std::filesystem::path(TRELLICK_TEST_DATA) / "registry" / "golden_registry.json";

// The registry that the golden file holds, built field by field.
Registry golden_registry() {
  // Every member holds a value that exercises the writer: top-level extras that sort to both ends,
  // non-ASCII email and alias, a negative timestamp and nested usage data. The provider has no
  // model, and its extras hold the largest u64 and a large float.
  Registry r;
  r.active_account_key = "user-1::acct-1";
  r.active_account_activated_at_ms = 1700000000123;
  r.extra["zz_top"] = -1.0;
  r.extra["a_top"] = "kept";

  Account chatgpt;
  chatgpt.account_key = "user-1::acct-1";
  chatgpt.chatgpt_account_id = "acct-1";
  chatgpt.chatgpt_user_id = "user-1";
  chatgpt.email = "émile@example.com";
  chatgpt.alias = "工作アカウント";
  chatgpt.plan = "plus";
  chatgpt.auth_mode = "chatgpt";
  chatgpt.created_at = 1700000000;
  chatgpt.last_used_at = -5;
  chatgpt.last_usage = Json::parse(R"({
      "secondary": null, "primary": {"window_minutes": 300, "used_percent": 42.0,
      "resets_at": 1700003600}, "plan_type": "plus",
      "credits": {"unlimited": false, "has_credits": true, "balance": 12.5}})");
  chatgpt.last_usage_at = 1700000200;
  chatgpt.extra["x_extra"] = Json::parse(R"({"z": {}, "a": []})");

  Account provider_account;
  provider_account.account_key = "provider::api.example.com::abcd";
  provider_account.email = "api.example.com";
  provider_account.alias = "tab\there \"q\" \\ \b\f\n\r \x01\x1f \x7f";
  provider_account.account_name = "sk-…abcd";
  provider_account.auth_mode = "provider";
  provider_account.last_local_rollout = Json::parse(R"([1, 2.5, "x"])");
  Provider provider;
  provider.id = "openai";
  provider.base_url = "https://api.example.com/v1";
  provider.model_reasoning_effort = "high";
  // Parsed from text so the value is stored as an unsigned integer, which the round-trip test then
  // checks was kept.
  provider.extra["b_unknown"] = Json::parse("18446744073709551615");
  provider.extra["a_unknown"] = Json::parse(R"({"n": [{"q": 1e100, "p": null}], "m": 1})");
  provider_account.provider = provider;

  r.accounts = {chatgpt, provider_account};
  return r;
}

TEST(RegistryFileText, MatchesTheGoldenFileByteForByte) {
  EXPECT_EQ(registry_to_file_text(golden_registry()), read_bytes(kGolden));
}

TEST(RegistryFileText, GoldenFileRoundTripsUnchanged) {
  const std::string bytes = read_bytes(kGolden);
  auto parsed = parse_registry(bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // Writing the parsed registry must give back the same bytes, so key order, number forms and
  // escapes all survive reading.
  EXPECT_EQ(registry_to_file_text(*parsed), bytes);
  // Every unrecognised key is kept at its level, with its value.
  EXPECT_EQ(parsed->extra.size(), 2u);
  // Json equality compares values, not the order in which keys are listed, so the reordered
  // literal still matches.
  EXPECT_EQ(parsed->accounts[0].extra.at("x_extra"), Json::parse(R"({"a": [], "z": {}})"));
  // The largest u64 must stay an unsigned integer, and -1.0 must stay a float rather than becoming
  // an integer.
  EXPECT_TRUE(parsed->accounts[1].provider->extra.at("b_unknown").is_number_unsigned());
  EXPECT_TRUE(parsed->extra.at("zz_top").is_number_float());
}

TEST(RegistryFileText, EmptyObjectGivesTheDefaultRegistry) {
  auto parsed = parse_registry("{}");
  ASSERT_TRUE(parsed.ok());
  // Missing members take their defaults: schema version 5, interval 60 and null for the unset
  // keys. The file uses two-space indentation and ends with a newline.
  EXPECT_EQ(registry_to_file_text(*parsed),
            "{\n"
            "  \"schema_version\": 5,\n"
            "  \"active_account_key\": null,\n"
            "  \"previous_active_account_key\": null,\n"
            "  \"active_account_activated_at_ms\": null,\n"
            "  \"interval_seconds\": 60,\n"
            "  \"accounts\": []\n"
            "}\n");
}

TEST(RegistryFileText, AccountWithOnlyItsKeyGetsAllFourteenKeys) {
  auto parsed = parse_registry(R"({"accounts": [{"account_key": "k", "email": null}]})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // A null email reads as an empty string and is written as "", like the other plain string
  // members, while the optional members stay null. Account keys come out in this fixed member
  // order, not alphabetically.
  EXPECT_EQ(registry_to_file_text(*parsed),
            "{\n"
            "  \"schema_version\": 5,\n"
            "  \"active_account_key\": null,\n"
            "  \"previous_active_account_key\": null,\n"
            "  \"active_account_activated_at_ms\": null,\n"
            "  \"interval_seconds\": 60,\n"
            "  \"accounts\": [\n"
            "    {\n"
            "      \"account_key\": \"k\",\n"
            "      \"chatgpt_account_id\": \"\",\n"
            "      \"chatgpt_user_id\": \"\",\n"
            "      \"email\": \"\",\n"
            "      \"alias\": \"\",\n"
            "      \"account_name\": null,\n"
            "      \"plan\": null,\n"
            "      \"auth_mode\": null,\n"
            "      \"created_at\": null,\n"
            "      \"last_used_at\": null,\n"
            "      \"last_usage\": null,\n"
            "      \"last_usage_at\": null,\n"
            "      \"last_local_rollout\": null,\n"
            "      \"provider\": null\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(RegistryFileText, WritesHeldSchemaVersionAndDuplicateKeys) {
  auto parsed = parse_registry(
      R"({"schema_version": 3, "accounts": [{"account_key": "a"}, {"account_key": "a"}]})");
  ASSERT_TRUE(parsed.ok());
  // A lower schema version is kept as read, not raised to the current one, and two accounts with
  // the same key are both kept.
  EXPECT_EQ(parsed->schema_version, 3u);
  EXPECT_EQ(parsed->accounts.size(), 2u);
  EXPECT_EQ(registry_to_value(*parsed)["schema_version"], 3);
}

TEST(RegistryFileText, StrayKnownNameInExtraIsNotWrittenTwice) {
  Registry r;
  r.extra["accounts"] = "stray";
  r.extra["other"] = 1;
  std::string text = registry_to_file_text(r);
  // The stray value under the recognised name accounts is dropped, while the unrecognised key
  // other is still written.
  EXPECT_EQ(text.find("stray"), std::string::npos);
  EXPECT_NE(text.find("\"other\": 1"), std::string::npos);
}

TEST(RegistryFileText, InvalidUtf8IsReplacedNotThrown) {
  Registry r;
  Account a;
  a.account_key = "bad\xff";
  r.accounts.push_back(a);
  // The invalid byte is replaced in the output instead of making the writer throw.
  EXPECT_NE(registry_to_file_text(r).find("bad\xef\xbf\xbd"), std::string::npos);
}

TEST(ParseRegistry, RefusalsNameTheProblem) {
  // Only part of each message is checked. The messages name the expected type, the offending value
  // and, where given, the field, struct and index, such as accounts[0]. A whole-valued float such
  // as 5.0 or 1.5e9 (shown as 1500000000.0) is still refused for an integer member, and
  // 9223372036854775808 is one past the i64 maximum.
  struct Case {
    const char* text;
    const char* expected_part;
  } cases[] = {
      {"", "parse error"},
      {"{\"accounts\": [", "parse error"},
      {"[]", "expected struct Registry"},
      {R"({"schema_version": 5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"schema_version": null})", "invalid type: null, expected u32"},
      {R"({"schema_version": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version": "5"})", "invalid type: string \"5\", expected u32"},
      {R"({"interval_seconds": null})", "expected u64"},
      {R"({"accounts": null})", "invalid type: null, expected a sequence"},
      {R"({"accounts": [1]})", "invalid type: integer `1`, expected struct Account"},
      {R"({"accounts": [{}]})", "missing field `account_key` in struct Account at accounts[0]"},
      {R"({"accounts": [{"account_key": null}]})", "invalid type: null, expected a string"},
      {R"({"accounts": [{"account_key": "k", "email": 5}]})",
       "invalid type: integer `5`, expected a string (field `email` of struct Account"},
      {R"({"accounts": [{"account_key": "k", "created_at": 1.5e9}]})",
       "invalid type: floating point `1500000000.0`, expected i64 (field `created_at`"},
      {R"({"accounts": [{"account_key": "k", "last_used_at": 9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"accounts": [{"account_key": "k", "provider": []}]})", "expected struct Provider"},
      {R"({"accounts": [{"account_key": "k", "provider": {"base_url": "u"}}]})",
       "missing field `id` in struct Provider"},
      {R"({"accounts": [{"account_key": "k", "provider": {"id": "x"}}]})",
       "missing field `base_url` in struct Provider"},
      {R"({"accounts": [{"account_key": "k", "provider": {"id": "x", "base_url": "u", "model": 1}}]})",
       "(field `model` of struct Provider"},
      {R"({"active_account_key": 1})", "(field `active_account_key` of struct Registry)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_registry(c.text);
    ASSERT_FALSE(parsed.ok());
    // The full error is printed when the expected part is missing, so the actual wording is
    // visible.
    EXPECT_NE(parsed.error().find(c.expected_part), std::string::npos) << parsed.error();
  }
}

TEST(ParseRegistry, SchemaGuard) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"schema_version": 6})",
       "Registry schema version 6 is not supported by this app (supports up to 5)."},
      {R"({"schema_version": 18446744073709551615, "accounts": 1})",
       "Registry schema version 18446744073709551615 is not supported by this app (supports up "
       "to 5)."},
  };
  // The second case pairs an out-of-range version with an accounts value of the wrong type and
  // still expects the schema message, so the version is checked before other members. Messages
  // here are compared in full.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_registry(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.expected);
  }
  // Version 5 itself is accepted, so 5 is the inclusive upper bound.
  EXPECT_TRUE(parse_registry(R"({"schema_version": 5})").ok());
}

TEST(ParseRegistry, NullsReadAsNothingOrEmpty) {
  auto parsed = parse_registry(R"({"active_account_key": null, "accounts": [{"account_key": "k",
      "alias": null, "last_usage": null, "last_local_rollout": null, "provider": null,
      "plan": null, "unknown": null}]})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Account& a = parsed->accounts[0];
  // A null for a plain string member reads as empty, a null for an optional member reads as
  // absent, and a null under an unknown key is kept as a null extra.
  EXPECT_EQ(a.alias, "");
  EXPECT_FALSE(a.last_usage.has_value());
  EXPECT_FALSE(a.last_local_rollout.has_value());
  EXPECT_FALSE(a.provider.has_value());
  EXPECT_TRUE(a.extra.at("unknown").is_null());
}

TEST(ParseRegistry, DeeplyNestedUnknownValueIsRefusedNotCrashed) {
  // 100000 opening brackets inside an unrecognised member must produce an error result rather than
  // a crash.
  std::string deep = R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(parse_registry(deep).ok());
}

// A registry large enough to be read in slices: thousands of accounts with
// text that looks like structure.
std::string large_registry_text() {
  Registry r;
  // 2500 accounts push the text past 256 KiB. Two of every three aliases, and every x_note, hold
  // quotes, brackets, braces, commas or backslashes inside strings, so a reader that cut the text
  // at those characters would cut in the wrong place.
  for (int i = 0; i < 2500; ++i) {
    Account a;
    a.account_key = "user-" + std::to_string(i) + "::acct-" + std::to_string(i);
    a.email = "person" + std::to_string(i) + "@example.com";
    a.alias = i % 3 ? "工作 \"[x]\" {y}, \\" : "";
    a.auth_mode = "chatgpt";
    a.last_usage = Json{{"primary", {{"used_percent", 10.5 + i}}}};
    a.extra["x_note"] = "]}";
    r.accounts.push_back(std::move(a));
  }
  r.active_account_key = r.accounts[0].account_key;
  r.extra["a_top"] = "kept";
  return registry_to_file_text(r);
}

// Replaces the first `what` in `text` after `from`.
std::string replaced(std::string text, const std::string& what, const std::string& with,
                     size_t from = 0) {
  // A missing pattern is reported through EXPECT_NE and the text comes back unchanged, so a stale
  // pattern fails the test instead of quietly testing the unedited file.
  const size_t at = text.find(what, from);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

std::string nested(int levels) {
  // For example, nested(2) gives "[[]]".
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(ParseRegistry, ALargeRegistryReadsInSlicesAsInOnePiece) {
  const std::string text = large_registry_text();
  ASSERT_GT(text.size(), 256u * 1024);
  // Edits are made from account 1500 on, well inside the file rather than near its start.
  const size_t middle = text.find("\"account_key\": \"user-1500::");
  ASSERT_NE(middle, std::string::npos);
  const std::string deep_key = "\"x_note\": \"]}\"";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"as written", text, true},
      {"compact", dump_compact(Json::parse(text)), true},
      {"accounts given twice: the later counts",
       replaced(text, "\n  \"a_top\"", "\n  \"accounts\": [],\n  \"a_top\""), true},
      {"an escaped key", replaced(text, "\"accounts\"", "\"acc\\u006funts\""), true},
      {"an account nested as deep as the file may go",
       replaced(text, deep_key, "\"x_note\": " + nested(124), middle), true},
      {"an account nested one level deeper",
       replaced(text, deep_key, "\"x_note\": " + nested(125), middle), false},
      {"an account that is no object",
       replaced(text, "{\n      \"account_key\"", "7,{\n      \"account_key\"", middle), false},
      {"an account of the wrong type",
       replaced(text, "\"email\": \"person1500", "\"email\": 5, \"x\": \"", middle), false},
      {"invalid UTF-8 in an account", replaced(text, "person1500", "person\xff", middle), false},
      {"a NUL byte in an account", replaced(text, "person1500", std::string("person\0", 7), middle),
       false},
      {"a missing comma between accounts", replaced(text, "},\n    {", "}\n    {", middle), false},
      {"a newer schema", replaced(text, "\"schema_version\": 5", "\"schema_version\": 6"), false},
      {"text after the registry", text + "{}", false},
  };
  // Both readers must succeed or fail together. On success, their results are compared through the
  // file text they write; on failure, the error text and error_kind must match exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Registry> sliced = parse_registry(c.text);
    const Result<Registry> whole = parse_registry_on_one_thread(c.text);
    ASSERT_EQ(sliced.ok(), whole.ok());
    EXPECT_EQ(whole.ok(), c.ok) << (whole.ok() ? "" : whole.error());
    if (whole.ok()) {
      EXPECT_EQ(registry_to_file_text(sliced.value()), registry_to_file_text(whole.value()));
    } else {
      EXPECT_EQ(sliced.error(), whole.error());
      EXPECT_EQ(sliced.error_kind(), whole.error_kind());
    }
  }
}

TEST(LoadRegistry, MissingEmptyUnreadableAndNewer) {
  testing::TempHome home;
  // A missing file gives the default registry and creates nothing, not even the accounts
  // directory.
  auto missing = load_registry(home.path());
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->accounts.empty());
  EXPECT_FALSE(std::filesystem::exists(home.accounts()));

  testing::write_bytes(registry_path(home.path()), "");
  auto empty = load_registry(home.path());
  ASSERT_FALSE(empty.ok());
  // rfind at position 0 checks that the message starts with this prefix.
  EXPECT_EQ(empty.error().rfind("Failed to parse registry.json: ", 0), 0u) << empty.error();

  testing::write_bytes(registry_path(home.path()), R"({"schema_version": 6})");
  auto newer = load_registry(home.path());
  ASSERT_FALSE(newer.ok());
  // A newer schema is reported with the guard's own message, without the parse prefix.
  EXPECT_EQ(newer.error(),
            "Registry schema version 6 is not supported by this app (supports up to 5).");

  std::filesystem::remove(registry_path(home.path()));
  // A directory at the file's path makes reading fail, and the message carries the system's
  // reason.
  std::filesystem::create_directory(registry_path(home.path()));
  auto directory = load_registry(home.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "Failed to read registry.json: Is a directory (os error 21)");
}

TEST(RegistryToValue, HasEveryMemberSorted) {
  Json value = registry_to_value(golden_registry());
  // Provider extras stay nested under their provider in the value tree.
  EXPECT_EQ(value["accounts"][1]["provider"]["a_unknown"]["m"], 1);
  EXPECT_EQ(value["a_top"], "kept");
  // An account has its fourteen recognised keys plus its one extra, and an absent provider is a
  // null member.
  EXPECT_EQ(value["accounts"][0].size(), 15u);  // fourteen keys plus x_extra
  EXPECT_TRUE(value["accounts"][0]["provider"].is_null());
  // The compact dump sorts keys bytewise, so "a_top" comes before "accounts" because '_' sorts
  // before 'c'.
  EXPECT_EQ(dump_compact(value).rfind("{\"a_top\":\"kept\",\"accounts\":[", 0), 0u);
}

TEST(AccountFromValue, ReadsOneAccount) {
  auto account = account_from_value(Json::parse(R"({"account_key": "k", "plan": "pro"})"));
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account->plan, "pro");
  // An account without account_key is refused.
  EXPECT_FALSE(account_from_value(Json::parse(R"({"plan": "pro"})")).ok());
}

}  // namespace
}  // namespace trellick
