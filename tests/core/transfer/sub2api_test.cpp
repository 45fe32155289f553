/*
 * Checks how sub2api exports are converted into a trellick-accounts document. Small helpers are
 * tested first: trimmed text lookup, whether an entry is an OpenAI OAuth sign-in, and whether a
 * document is in this format at all. A fixture export and handmade documents then exercise
 * conversion itself. That covers ids and email read from JWT claims, merging of repeated accounts,
 * and refusal by version or shape. The registry keeps one slot per source entry, with null for
 * skipped entries, while auths are keyed by account key.
 */
#include "core/transfer/sub2api.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace trellick::testing {
namespace {

// TRELLICK_TEST_DATA comes from the build and names the test data directory.
const std::filesystem::path kData = std::filesystem::path(TRELLICK_TEST_DATA) / "transfer";

// Calls value() directly, so the fixture must always parse.
Json fixture() {
  return parse_json(read_bytes(kData / "sub2api_export.json")).value();
}

// Builds one export entry with the three members that eligibility looks at.
Json entry(const std::string& platform, const std::string& type, Json credentials) {
  return Json{{"platform", platform}, {"type", type}, {"credentials", std::move(credentials)}};
}

TEST(Sub2apiTest, TrimmedTexts) {
  // The ideographic space (U+3000) is trimmed too, so trimming covers Unicode whitespace, not only
  // ASCII. Blank, empty, non-text and missing members all give nullopt, as does a non-object.
  const Json object = {{"a", "  x \u3000"}, {"blank", " \t "}, {"number", 5}, {"empty", ""}};
  EXPECT_EQ(get_trimmed_str(object, "a"), "x");
  EXPECT_EQ(get_trimmed_str(object, "blank"), std::nullopt);
  EXPECT_EQ(get_trimmed_str(object, "number"), std::nullopt);
  EXPECT_EQ(get_trimmed_str(object, "empty"), std::nullopt);
  EXPECT_EQ(get_trimmed_str(object, "missing"), std::nullopt);
  EXPECT_EQ(get_trimmed_str(Json::array(), "a"), std::nullopt);
}

// Platform and type match case-insensitively after trimming. Credentials must be present and must
// be an object.
TEST(Sub2apiTest, EligibleEntries) {
  const std::pair<Json, bool> cases[] = {
      {entry("openai", "oauth", Json::object()), true},
      {entry(" OpenAI ", "OAUTH", Json::object()), true},
      {entry("anthropic", "oauth", Json::object()), false},
      {entry("openai", "apikey", Json::object()), false},
      {entry("openai", "oauth", "token"), false},
      {Json{{"platform", "openai"}, {"type", "oauth"}}, false},
      {Json::array(), false},
  };
  for (const auto& [value, eligible] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(is_sub2api_openai_oauth(value), eligible);
  }
}

// A document is in this format when its type is exactly "sub2api-data" (case-sensitive), when it
// is itself one eligible entry, or when its accounts array holds at least one eligible entry.
TEST(Sub2apiTest, FormatDetection) {
  const Json oauth = entry("openai", "oauth", Json::object());
  const std::pair<Json, bool> cases[] = {
      {Json{{"type", "sub2api-data"}}, true},
      {Json{{"type", "sub2api-data"}, {"accounts", Json::array()}}, true},
      {oauth, true},
      {Json{{"accounts", {entry("gemini", "oauth", Json::object()), oauth}}}, true},
      {Json{{"accounts", {entry("gemini", "oauth", Json::object())}}}, false},
      {Json{{"type", "trellick-accounts"}, {"registry", {{"accounts", Json::array()}}}}, false},
      {Json::array({oauth}), false},  // a bare array is never this format
      {Json{{"type", "Sub2API-data"}}, false},
  };
  for (const auto& [document, sub2api] : cases) {
    SCOPED_TRACE(document.dump());
    EXPECT_EQ(is_sub2api_document(document), sub2api);
  }
}

// The fixture has seven entries, and the converted registry keeps seven slots. Only the first two
// are filled, so each index matches its source entry.
TEST(Sub2apiTest, ARealisticExportKeepsOnlyTheOpenAiSignIns) {
  const Json exported = fixture();
  Result<Json> converted = convert_sub2api_document(exported);
  ASSERT_TRUE(converted.ok()) << converted.error();
  const Json& accounts = converted.value()["registry"]["accounts"];
  ASSERT_EQ(accounts.size(), 7u);

  // Work: every token given; its name is an alias.
  const Json& work = accounts[0];
  // The account key is the user id and the account id joined by "::".
  EXPECT_EQ(work["account_key"], "user-W0rk::acct-work-1");
  EXPECT_EQ(work["chatgpt_user_id"], "user-W0rk");
  EXPECT_EQ(work["chatgpt_account_id"], "acct-work-1");
  EXPECT_EQ(work["email"], "dana.work@example.com");
  EXPECT_EQ(work["alias"], "Work");
  EXPECT_EQ(work["plan"], "plus");
  EXPECT_EQ(work["auth_mode"], "chatgpt");
  EXPECT_EQ(work["provider"], nullptr);
  // created_at is set at conversion time, so only its type is checked.
  EXPECT_TRUE(work["created_at"].is_number_integer());

  // Home: no id token and no refresh token; the access token names the
  // account, and a name equal to the email is no alias.
  const Json& home = accounts[1];
  EXPECT_EQ(home["account_key"], "user-h0me::acct-home-2");
  EXPECT_EQ(home["email"], "sam.home@example.com");
  EXPECT_EQ(home["alias"], "");
  EXPECT_EQ(home["plan"], "pro");

  // Anthropic, Gemini, an API key, a token that is no JWT, a blank token.
  for (size_t i = 2; i < accounts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(accounts[i], nullptr);
  }

  const Json& auths = converted.value()["auths"];
  ASSERT_EQ(auths.size(), 2u);
  const Json& source = exported["accounts"];
  // Tokens are copied from the source entry, and OPENAI_API_KEY is null for a sign-in.
  EXPECT_EQ(auths["user-W0rk::acct-work-1"],
            Json({{"auth_mode", "chatgpt"},
                  {"OPENAI_API_KEY", nullptr},
                  {"tokens",
                   {{"id_token", source[0]["credentials"]["id_token"]},
                    {"access_token", source[0]["credentials"]["access_token"]},
                    {"refresh_token", "rt_work_1"},
                    {"account_id", "acct-work-1"}}}}));
  const Json& home_tokens = auths["user-h0me::acct-home-2"]["tokens"];
  // With no id token, the access token fills id_token, and a missing refresh token becomes "".
  EXPECT_EQ(home_tokens["id_token"], source[1]["credentials"]["access_token"]);
  EXPECT_EQ(home_tokens["refresh_token"], "");
  EXPECT_EQ(home_tokens["account_id"], "acct-home-2");
  EXPECT_EQ(converted.value()["type"], "trellick-accounts");
  EXPECT_EQ(converted.value()["version"], 1);
}

// With no email claim, the credential email is trimmed and lowercased. A name equal to that email,
// ignoring case, gives no alias. No plan claim gives a null plan.
TEST(Sub2apiTest, EmailFromTheCredentialsWhenTheTokenHasNone) {
  // The user and account ids sit under this namespaced claim, which is where the account key comes
  // from.
  Json claims = {{"https://api.openai.com/auth",
                  {{"chatgpt_user_id", "user-x"}, {"chatgpt_account_id", "acct-x"}}}};
  Json lone = entry("openai", "oauth",
                    {{"access_token", make_jwt(claims)}, {"email", "  Mixed.Case@Example.COM "}});
  lone["name"] = "MIXED.case@example.com";
  Result<Json> converted = convert_sub2api_document(lone);
  ASSERT_TRUE(converted.ok()) << converted.error();
  const Json& account = converted.value()["registry"]["accounts"][0];
  EXPECT_EQ(account["email"], "mixed.case@example.com");
  EXPECT_EQ(account["alias"], "");
  EXPECT_EQ(account["plan"], nullptr);
}

// Two entries for the same account keep two registry slots, but auths holds one record, taken from
// the later entry.
TEST(Sub2apiTest, LaterEntryOfTheSameAccountWinsTheCredentials) {
  Json claims = {{"https://api.openai.com/auth",
                  {{"chatgpt_user_id", "user-x"}, {"chatgpt_account_id", "acct-x"}}}};
  const std::string token = make_jwt(claims);
  Json document = {
      {"type", "sub2api-data"},
      {"accounts",
       {entry("openai", "oauth", {{"access_token", token}, {"refresh_token", "old"}}),
        entry("openai", "oauth", {{"access_token", token}, {"refresh_token", "new"}})}}};
  Result<Json> converted = convert_sub2api_document(document);
  ASSERT_TRUE(converted.ok());
  EXPECT_EQ(converted.value()["registry"]["accounts"].size(), 2u);
  EXPECT_EQ(converted.value()["auths"]["user-x::acct-x"]["tokens"]["refresh_token"], "new");
}

// Any integer version above 1, even the largest unsigned value, counts as newer. A document with
// no accounts member, or with accounts that is not a list of entries, is refused even though
// format detection accepts its type.
TEST(Sub2apiTest, Refusals) {
  const std::pair<Json, std::string> cases[] = {
      {Json{{"type", "sub2api-data"}, {"version", 2}, {"accounts", Json::array()}},
       "This sub2api export was created by a newer app version."},
      {Json{{"type", "sub2api-data"}, {"version", 18446744073709551615ull}},
       "This sub2api export was created by a newer app version."},
      {Json{{"type", "sub2api-data"}}, "This file is not a valid sub2api account export."},
      {Json{{"type", "sub2api-data"}, {"accounts", {{"a", 1}}}},
       "This file is not a valid sub2api account export."},
  };
  for (const auto& [document, error] : cases) {
    SCOPED_TRACE(document.dump());
    Result<Json> converted = convert_sub2api_document(document);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error(), error);
  }
  // Only integer versions above 1 are refused: 1, 0, negatives, text "2" and the float 2.0 all
  // convert.
  for (const Json& version : {Json(1), Json(0), Json(-3), Json("2"), Json(2.0)}) {
    SCOPED_TRACE(version.dump());
    EXPECT_TRUE(
        convert_sub2api_document(
            Json{{"type", "sub2api-data"}, {"version", version}, {"accounts", Json::array()}})
            .ok());
  }
}

}  // namespace
}  // namespace trellick::testing
