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
      {"a mode no rule knows", chatgpt_entry("user-a::acct-a", "apikey"),
       chatgpt_auth("user-a", "acct-a"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imported_identity_holds(c.entry, c.credentials), c.holds);
  }
}

TEST(ImportedIdentity, AnAbsentAuthModeIsChatGpt) {
  EXPECT_TRUE(same_auth_mode(chatgpt_entry("k", std::nullopt), chatgpt_entry("k")));
  EXPECT_TRUE(same_auth_mode(chatgpt_entry("k", "provider"), chatgpt_entry("k", "provider")));
  EXPECT_FALSE(same_auth_mode(chatgpt_entry("k"), chatgpt_entry("k", "provider")));
  EXPECT_FALSE(same_auth_mode(chatgpt_entry("k", "provider"), chatgpt_entry("k", std::nullopt)));
}

}  // namespace
}  // namespace trellick::testing
