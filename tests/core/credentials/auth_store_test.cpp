/*
 * Tests the credential-store helpers with table-driven cases. They cover turning account keys into
 * file names and paths, reading the claims inside a JWT, deriving an account identity (key, email,
 * plan) from a stored auth document, filling in a missing refresh time, choosing between the live
 * and per-account auth files, and writing auth as file text. The two helpers below build auth
 * documents whose id token carries chosen claims, so each identity row changes only the claim
 * under test. Every loop sets SCOPED_TRACE so a failing row is named in the output.
 */
#include "core/credentials/auth_store.h"

#include <gtest/gtest.h>

#include "core/settings/auth_claims.h"
#include "core/util/base64.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::make_jwt;
using testing::TempHome;
using testing::write_bytes;

// Builds a token-mode auth document whose id_token is a JWT of the given claims. account_id is
// added to tokens only when it is non-empty, so an empty argument means the field is absent rather
// than blank.
Json auth_with_claims(const Json& claims, const std::string& account_id = "") {
  Json tokens = {{"id_token", make_jwt(claims)}, {"access_token", "x"}, {"refresh_token", "r"}};
  if (!account_id.empty()) tokens["account_id"] = account_id;
  return Json{{"auth_mode", "chatgpt"}, {"OPENAI_API_KEY", nullptr}, {"tokens", tokens}};
}

// Places auth_claim under kAuthClaimName on top of the extra top-level claims, replacing any value
// extra already had under that name.
Json claims_with(const Json& auth_claim, const Json& extra = Json::object()) {
  Json claims = extra;
  claims[kAuthClaimName] = auth_claim;
  return claims;
}

// The rows show that keys made only of letters, digits, '-', '_' and '.' pass through unchanged,
// and any other key is encoded. "." and ".." are encoded too, so a key never becomes the current-
// or parent-directory name, while "..." stays plain.
TEST(AccountFileKey, PlainKeysStayEverythingElseIsEncoded) {
  struct Case {
    const char* key;
    const char* file_key;
  } cases[] = {
      {"abc-DEF_1.2", "abc-DEF_1.2"},
      {"a::b", "YTo6Yg"},
      {".", "Lg"},
      {"..", "Li4"},
      {"...", "..."},
      {"", ""},
      {"a/b", "YS9i"},
      {"é", "w6k"},
      {"a b", "YSBi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(account_file_key(c.key), c.file_key);
  }
  // The file key is joined under accounts/ with the .auth.json suffix. An empty key yields the
  // bare ".auth.json" name.
  EXPECT_EQ(account_auth_path("/h", "a::b"), std::filesystem::path("/h/accounts/YTo6Yg.auth.json"));
  EXPECT_EQ(account_auth_path("/h", ""), std::filesystem::path("/h/accounts/.auth.json"));
}

TEST(DecodeJwtClaims, SegmentsAndPadding) {
  const std::string payload = base64url_encode_unpadded(R"({"a":1})");  // "eyJhIjoxfQ"
  struct Case {
    std::string token;
    bool decodes;
  } cases[] = {
      {"h." + payload + ".sig", true},
      {"h." + payload, true},             // two segments
      {"h." + payload + "==.sig", true},  // padded form, second attempt
      {"h." + payload + "=.sig", false},  // non-canonical padding
      {"no-dots", false},
      {"h.!!!.sig", false},
      {"h." + base64url_encode_unpadded("not json") + ".s", false},
      {"h." + base64url_encode_unpadded(std::string(200, '[')) + ".s", false},
  };
  // A token needs at least two dot-separated segments. The middle one must decode either unpadded
  // or, on a second attempt, with correct padding, and must then parse as JSON. Wrong padding, bad
  // characters, non-JSON text and an unterminated array all give no claims.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    auto claims = decode_jwt_claims(c.token);
    EXPECT_EQ(claims.has_value(), c.decodes);
    // Checking both values guards the dereference, so a row that decodes unexpectedly fails only
    // the has_value check.
    if (claims && c.decodes) {
      EXPECT_EQ((*claims)["a"], 1);
    }
  }
}

TEST(IdentityFromAuth, AccountIdUserIdAndFallbacks) {
  struct Case {
    const char* name;
    Json auth;
    std::optional<std::string> key;
  } cases[] = {
      {"claim account id",
       auth_with_claims(claims_with({{"chatgpt_account_id", "acc"}, {"chatgpt_user_id", "u"}})),
       "u::acc"},
      {"tokens account id wins",
       auth_with_claims(claims_with({{"chatgpt_account_id", "acc"}, {"chatgpt_user_id", "u"}}),
                        "tok"),
       "u::tok"},
      {"tokens account id still needs the claim", auth_with_claims(Json{{"x", 1}}, "tok"),
       std::nullopt},
      {"default organisation",
       auth_with_claims(claims_with(
           {{"chatgpt_account_id", ""},
            {"chatgpt_user_id", "u"},
            {"organizations", {{{"id", "o1"}}, {{"id", "o2"}, {"is_default", true}}}}})),
       "u::o2"},
      {"first organisation",
       auth_with_claims(claims_with(
           {{"chatgpt_user_id", "u"},
            {"organizations", {{{"id", "o1"}, {"is_default", false}}, {{"id", "o2"}}}}})),
       "u::o1"},
      {"organisation with empty id",
       auth_with_claims(claims_with({{"chatgpt_user_id", "u"}, {"organizations", {{{"id", ""}}}}})),
       "u::"},
      {"organisation id not text",
       auth_with_claims(claims_with({{"chatgpt_user_id", "u"}, {"organizations", {{{"id", 5}}}}})),
       std::nullopt},
      {"empty organisations",
       auth_with_claims(claims_with({{"chatgpt_user_id", "u"}, {"organizations", Json::array()}})),
       std::nullopt},
      {"user_id fallback",
       auth_with_claims(claims_with({{"chatgpt_account_id", "a"}, {"user_id", "uu"}})), "uu::a"},
      {"null chatgpt_user_id does not fall back",
       auth_with_claims(claims_with(
           {{"chatgpt_account_id", "a"}, {"chatgpt_user_id", nullptr}, {"user_id", "uu"}})),
       std::nullopt},
      {"empty user id",
       auth_with_claims(claims_with({{"chatgpt_account_id", "a"}, {"chatgpt_user_id", ""}})),
       std::nullopt},
      {"auth claim not an object", auth_with_claims(claims_with("text")), std::nullopt},
      {"credentials are an array", Json::array({1, 2}), std::nullopt},
      {"provider form", Json{{"OPENAI_API_KEY", "sk-x"}}, std::nullopt},
      {"id token not text", Json{{"tokens", {{"id_token", 5}}}}, std::nullopt},
  };
  // The key is user id, "::", then account id. The account id is tokens.account_id when present,
  // else the claim's account id, else the id of the default organisation or of the first one. The
  // auth claim object is required in every case. The user id falls back to user_id only when the
  // claim's user-id field is absent, not when it is null. An empty user id, a non-text
  // organisation id, an empty organisation list, a non-object claim, array credentials, the
  // API-key form or a non-text id token yield no identity.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto identity = identity_from_auth(c.auth);
    // ASSERT stops the row before c.key is dereferenced whenever presence differs.
    ASSERT_EQ(identity.has_value(), c.key.has_value());
    if (identity) {
      EXPECT_EQ(identity->account_key, *c.key);
    }
  }
}

TEST(IdentityFromAuth, EmailAndPlan) {
  const Json base = {{"chatgpt_account_id", "a"}, {"chatgpt_user_id", "u"}};
  struct Case {
    const char* name;
    Json claims;
    std::optional<std::string> email;
    std::optional<std::string> plan;
  } cases[] = {
      {"none", claims_with(base), std::nullopt, std::nullopt},
      {"top-level email lower-cased", claims_with(base, {{"email", "ÉMILE@X.COM"}}), "émile@x.com",
       std::nullopt},
      {"profile email", claims_with(base, {{kProfileClaimName, {{"email", "P@X.COM"}}}}), "p@x.com",
       std::nullopt},
      {"top-level wins over profile",
       claims_with(base, {{"email", "top@x"}, {kProfileClaimName, {{"email", "p@x"}}}}), "top@x",
       std::nullopt},
      {"non-text email ignored",
       claims_with(base, {{"email", 5}, {kProfileClaimName, {{"email", "p@x"}}}}), "p@x",
       std::nullopt},
  };
  // Email comes from the top-level email claim, else from the profile claim's email, and is
  // lower-cased, non-ASCII letters included. A non-text top-level email is skipped rather than
  // blocking the fallback.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto identity = identity_from_auth(auth_with_claims(c.claims));
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->email, c.email);
    EXPECT_EQ(identity->plan, c.plan);
  }

  struct PlanCase {
    Json plan;
    std::optional<std::string> expected;
  } plans[] = {
      {"Plus", "plus"},
      {"free", "free"},
      {"go", "go"},
      {"prolite", "prolite"},
      {"PRO", "pro"},
      {"team", "team"},
      {"business", "business"},
      {"Enterprise", "enterprise"},
      {"edu", "edu"},
      {"enterprise_max", "unknown"},
      {" pro", "unknown"},
      {"", "unknown"},
      {5, std::nullopt},
      {nullptr, std::nullopt},
  };
  // Plan text is lower-cased and kept only when it exactly matches a known name, so "Plus" becomes
  // "plus". Other text, including a leading space or an empty string, becomes "unknown". A number
  // or null leaves the plan unset.
  for (const PlanCase& p : plans) {
    SCOPED_TRACE(p.plan.dump());
    Json claim = base;
    claim["chatgpt_plan_type"] = p.plan;
    auto identity = identity_from_auth(auth_with_claims(claims_with(claim)));
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->plan, p.expected);
  }
}

// Only token-mode documents are touched. A last_refresh that is non-blank text is kept. A missing,
// non-text or whitespace-only value (Unicode spaces included) is replaced by the access token's
// iat as UTC text, so iat 1700000000 gives 2023-11-14T22:13:20+00:00 and iat -1 gives
// 1969-12-31T23:59:59+00:00. A fractional or out-of-range iat, or a token that does not decode,
// uses the current time instead.
TEST(EnsureLastRefresh, FillsOnlyMissingOrBlankChatgptTimes) {
  auto chatgpt = [](const Json& last_refresh, const std::string& access_token) {
    Json auth = {{"auth_mode", "chatgpt"}, {"tokens", {{"access_token", access_token}}}};
    if (!last_refresh.is_discarded()) auth["last_refresh"] = last_refresh;
    return auth;
  };
  // A discarded value tells the lambda to leave last_refresh out, which no real stored value can
  // be confused with.
  const Json absent(Json::value_t::discarded);
  struct Case {
    const char* name;
    Json auth;
    bool changed;
    std::optional<std::string> expected;  // when changed and deterministic
  } cases[] = {
      {"text kept whatever it says", chatgpt("yesterday", make_jwt({{"iat", 0}})), false,
       std::nullopt},
      {"blank replaced", chatgpt("   ", make_jwt({{"iat", 0}})), true, "1970-01-01T00:00:00+00:00"},
      {"unicode blank replaced", chatgpt("\u3000", make_jwt({{"iat", 1700000000}})), true,
       "2023-11-14T22:13:20+00:00"},
      {"missing, iat used", chatgpt(absent, make_jwt({{"iat", 1700000000}})), true,
       "2023-11-14T22:13:20+00:00"},
      {"negative iat", chatgpt(absent, make_jwt({{"iat", -1}})), true, "1969-12-31T23:59:59+00:00"},
      {"non-text last_refresh replaced", chatgpt(5, make_jwt({{"iat", 0}})), true,
       "1970-01-01T00:00:00+00:00"},
      {"fractional iat uses now", chatgpt(absent, make_jwt({{"iat", 1.5}})), true, std::nullopt},
      {"huge iat uses now", chatgpt(absent, make_jwt({{"iat", 9223372036854775807LL}})), true,
       std::nullopt},
      {"undecodable token uses now", chatgpt(absent, "garbage"), true, std::nullopt},
      {"provider form untouched", Json{{"OPENAI_API_KEY", "sk"}}, false, std::nullopt},
      {"other auth mode untouched", Json{{"auth_mode", "apikey"}}, false, std::nullopt},
      {"array untouched", Json::array(), false, std::nullopt},
  };
  // The rows are non-const because ensure_last_refresh edits the document in place and returns
  // whether it changed it.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json before = c.auth;
    EXPECT_EQ(ensure_last_refresh(c.auth), c.changed);
    if (!c.changed) {
      EXPECT_EQ(c.auth, before);
      continue;
    }
    ASSERT_TRUE(c.auth["last_refresh"].is_string());
    const std::string text = c.auth["last_refresh"].get<std::string>();
    if (c.expected) {
      EXPECT_EQ(text, *c.expected);
    } else {
      // Rows that use the clock can only be checked loosely: the year starts with 20 and the
      // offset is +00:00.
      EXPECT_EQ(text.substr(0, 2), "20");
      EXPECT_EQ(text.substr(text.size() - 6), "+00:00");
    }
  }
}

TEST(LoadAccountAuth, LiveAuthWinsOnlyForTheActiveAccount) {
  TempHome home;
  write_bytes(account_auth_path(home.path(), "a::b"), R"({"from": "snapshot"})");
  write_bytes(live_auth_path(home.path()), R"({"from": "live"})");
  // The live auth file is used only when the requested key equals the active key and the file
  // parses. Otherwise, including a null active key, the per-account snapshot is read.
  EXPECT_EQ((*load_account_auth(home.path(), "a::b", "a::b"))["from"], "live");
  EXPECT_EQ((*load_account_auth(home.path(), "a::b", "other"))["from"], "snapshot");
  EXPECT_EQ((*load_account_auth(home.path(), "a::b", std::nullopt))["from"], "snapshot");
  write_bytes(live_auth_path(home.path()), "{not json");
  EXPECT_EQ((*load_account_auth(home.path(), "a::b", "a::b"))["from"], "snapshot");
  // With neither a parsable live file for this key nor a snapshot, nothing is returned.
  EXPECT_FALSE(load_account_auth(home.path(), "missing", "missing").has_value());
  write_bytes(home.path() / "array.json", "[1]");
  // read_json_file accepts any JSON value, not only objects.
  EXPECT_TRUE(read_json_file(home.path() / "array.json")->is_array());
}

TEST(AuthToFileText, SortedIndentedWithFinalNewline) {
  // The expected text has keys sorted at every level, a two-space indent, "é" written raw rather
  // than escaped, and a final newline.
  Json auth = Json::parse(R"({"tokens": {"b": 1, "a": "é"}, "OPENAI_API_KEY": null})");
  EXPECT_EQ(
      auth_to_file_text(auth),
      "{\n  \"OPENAI_API_KEY\": null,\n  \"tokens\": {\n    \"a\": \"é\",\n    \"b\": 1\n  }\n}\n");
}

}  // namespace
}  // namespace trellick
