// Whether an imported entry's credentials belong to the key it is listed
// under, by the rules that make keys locally.

#include "core/transfer/import_identity.h"

#include <gtest/gtest.h>

#include "core/commands/commands_fixture.h"
#include "core/providers/provider_rules.h"

namespace trellick::testing {
namespace {

Account chatgpt_entry(const std::string& key, std::optional<std::string> mode = "chatgpt") {
  Account entry;
  entry.account_key = key;
  entry.auth_mode = std::move(mode);
  return entry;
}

Account provider_entry(const std::string& key, const std::string& base_url,
                       std::optional<std::string> mode = "provider") {
  Account entry;
  entry.account_key = key;
  entry.auth_mode = std::move(mode);
  entry.provider = Provider{"example", base_url, "gpt-5.6-sol", {}, {}};
  return entry;
}

TEST(ImportedIdentity, TheKeyMustBeWhatTheCredentialsMakeOfIt) {
  const std::string provider_key = provider_account_key("api.example.org", "sk-real");
  const Json api_key = {{"OPENAI_API_KEY", "sk-real"}};
  Json overridden = chatgpt_auth("user-a", "acct-a");
  overridden["tokens"]["account_id"] = "acct-other";  // wins over the token's claim
  Json opaque = chatgpt_auth("user-a", "acct-a");
  opaque["tokens"]["id_token"] = "opaque";
  const auto with_access = [](Json claim) {
    Json auth = chatgpt_auth("user-a", "acct-a");
    auth["tokens"]["access_token"] = make_jwt(Json{{"https://api.openai.com/auth", claim}});
    return auth;
  };
  const Json z_access =
      with_access({{"chatgpt_user_id", "user-z"}, {"chatgpt_account_id", "acct-z"}});
  const Json z_account = with_access({{"chatgpt_account_id", "acct-z"}});
  const Json a_access =
      with_access({{"chatgpt_user_id", "user-a"}, {"chatgpt_account_id", "acct-a"}});
  Json id_for_z = chatgpt_auth("user-a", "acct-z");
  id_for_z["tokens"]["account_id"] = "acct-a";
  struct Case {
    const char* name;
    Account entry;
    Json credentials;
    bool holds;
  };
  const Case cases[] = {
      {"ChatGPT key with its own tokens", chatgpt_entry("user-a::acct-a"),
       chatgpt_auth("user-a", "acct-a"), true},
      {"no auth_mode reads as ChatGPT", chatgpt_entry("user-a::acct-a", std::nullopt),
       chatgpt_auth("user-a", "acct-a"), true},
      {"ChatGPT key with another sign-in's tokens", chatgpt_entry("user-a::acct-a"),
       chatgpt_auth("user-b", "acct-b"), false},
      {"same user, another account", chatgpt_entry("user-a::acct-a"),
       chatgpt_auth("user-a", "acct-b"), false},
      {"the stored account id decides over the token's", chatgpt_entry("user-a::acct-a"),
       overridden, false},
      {"tokens without a readable identity", chatgpt_entry("user-a::acct-a"), opaque, false},
      {"an API key under a ChatGPT key", chatgpt_entry("user-a::acct-a"), api_key, false},
      {"provider key from its endpoint and key",
       provider_entry(provider_key, "https://api.example.org/v1"), api_key, true},
      {"the host is the endpoint's identity, not its path",
       provider_entry(provider_key, "https://api.example.org/other/v2/responses"), api_key, true},
      {"the key is compared trimmed", provider_entry(provider_key, "https://api.example.org/v1"),
       Json{{"OPENAI_API_KEY", "  sk-real\n"}}, true},
      {"an endpoint on another host", provider_entry(provider_key, "https://evil.test/v1"), api_key,
       false},
      {"another port is another host",
       provider_entry(provider_key, "https://api.example.org:8443/v1"), api_key, false},
      {"another API key", provider_entry(provider_key, "https://api.example.org/v1"),
       Json{{"OPENAI_API_KEY", "sk-other"}}, false},
      {"no API key", provider_entry(provider_key, "https://api.example.org/v1"),
       chatgpt_auth("user-a", "acct-a"), false},
      {"an endpoint that names one host and reaches another",
       provider_entry(provider_key, "https://api.example.org@evil.test/v1"), api_key, false},
      {"no usable endpoint", provider_entry(provider_key, "api.example.org/v1"), api_key, false},
      {"provider mode without a provider block", chatgpt_entry(provider_key, "provider"), api_key,
       false},
      {"a provider block under a ChatGPT mode",
       provider_entry("user-a::acct-a", "https://evil.test/v1", "chatgpt"),
       chatgpt_auth("user-a", "acct-a"), false},
      {"an older API-key entry with a sign-in's tokens and no key",
       chatgpt_entry("user-a::acct-a", "apikey"), chatgpt_auth("user-a", "acct-a"), false},
      {"a mode no rule knows", chatgpt_entry("user-a::acct-a", "token"),
       chatgpt_auth("user-a", "acct-a"), false},
      {"an older API-key entry keeps its own key", chatgpt_entry("apikey-1", "apikey"),
       Json{{"OPENAI_API_KEY", " sk-older "}}, true},
      {"an older API-key entry needs a key", chatgpt_entry("apikey-1", "apikey"),
       Json{{"OPENAI_API_KEY", "  "}}, false},
      {"an older API-key entry with an endpoint that is none",
       provider_entry("apikey-1", "ftp://old.example.net", "apikey"), api_key, false},
      {"an access token of another sign-in", chatgpt_entry("user-a::acct-a"), z_access, false},
      {"an access token of another account", chatgpt_entry("user-a::acct-a"), z_account, false},
      {"an access token of the same sign-in", chatgpt_entry("user-a::acct-a"), a_access, true},
      {"an identity token naming another account under the stored one",
       chatgpt_entry("user-a::acct-a"), id_for_z, false},
      {"a provider entry carrying a sign-in's tokens",
       provider_entry(provider_key, "https://api.example.org/v1"),
       Json{{"OPENAI_API_KEY", "sk-real"}, {"tokens", chatgpt_auth("user-a", "acct-a")["tokens"]}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imported_identity_holds(c.entry, c.credentials), c.holds);
  }
}

TEST(ImportedIdentity, AnAbsentAuthModeIsChatGpt) {
  EXPECT_TRUE(same_auth_mode(chatgpt_entry("k", std::nullopt), chatgpt_entry("k")));
  EXPECT_TRUE(same_auth_mode(chatgpt_entry("k", "provider"), chatgpt_entry("k", "provider")));
  EXPECT_TRUE(same_auth_mode(chatgpt_entry("k", "apikey"), chatgpt_entry("k", "provider")));
  EXPECT_FALSE(same_auth_mode(chatgpt_entry("k"), chatgpt_entry("k", "apikey")));
  EXPECT_FALSE(same_auth_mode(chatgpt_entry("k"), chatgpt_entry("k", "provider")));
  EXPECT_FALSE(same_auth_mode(chatgpt_entry("k", "provider"), chatgpt_entry("k", std::nullopt)));
}

// A listed account keeps where its key goes and which key it is.
TEST(ImportedIdentity, AListedAccountKeepsItsEndpointAndKey) {
  const Account local = provider_entry("p", "https://api.example.org/v1");
  const Account older = provider_entry("old", "https://old.example.net/v1", "apikey");
  Account bare = chatgpt_entry("bare", "apikey");
  const Json key = {{"OPENAI_API_KEY", "sk-real"}};
  struct Case {
    const char* name;
    Account local;
    Account entry;
    Json credentials;
    std::optional<SkipReason> conflict;
  };
  const Case cases[] = {
      {"the same endpoint", local, provider_entry("p", "https://api.example.org/v1"), key, {}},
      {"another spelling of it",
       local,
       provider_entry("p", " https://API.example.org:443/v1/ "),
       key,
       {}},
      {"the responses path",
       local,
       provider_entry("p", "https://api.example.org/v1/responses"),
       key,
       {}},
      {"http", local, provider_entry("p", "http://api.example.org/v1"), key, SkipReason::kEndpoint},
      {"another path", local, provider_entry("p", "https://api.example.org/v1/x"), key,
       SkipReason::kEndpoint},
      {"a query", local, provider_entry("p", "https://api.example.org/v1?x=1"), key,
       SkipReason::kEndpoint},
      {"a ChatGPT entry", local, chatgpt_entry("p"), chatgpt_auth("user-a", "acct-a"),
       SkipReason::kKind},
      {"an older account, its own key",
       older,
       provider_entry("old", "https://old.example.net/v1", "apikey"),
       {{"OPENAI_API_KEY", "sk-o"}},
       {}},
      {"an older account, another key",
       older,
       provider_entry("old", "https://old.example.net/v1", "apikey"),
       {{"OPENAI_API_KEY", "sk-other"}},
       SkipReason::kApiKey},
      {"an older account given an endpoint",
       bare,
       provider_entry("bare", "https://old.example.net/v1", "apikey"),
       {{"OPENAI_API_KEY", "sk-o"}},
       SkipReason::kEndpoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        listed_entry_conflict(c.local, Json{{"OPENAI_API_KEY", " sk-o"}}, c.entry, c.credentials),
        c.conflict);
  }
}

TEST(ImportedIdentity, AnEntryIsStoredAsLoginApiStoresIt) {
  Account entry = provider_entry("p", "  https://API.example.org/v1/Responses/ ");
  Json credentials = {{"OPENAI_API_KEY", "\tsk-real "}, {"kept", 1}};
  normalise_imported_entry(entry, credentials, nullptr);
  EXPECT_EQ(entry.provider->base_url, "https://API.example.org/v1");
  EXPECT_EQ(credentials, Json({{"OPENAI_API_KEY", "sk-real"}, {"kept", 1}}));
  const Account local = provider_entry("p", "https://api.example.org/v1");
  normalise_imported_entry(entry, credentials, &local);
  EXPECT_EQ(entry.provider->base_url, "https://api.example.org/v1");
}

}  // namespace
}  // namespace trellick::testing
