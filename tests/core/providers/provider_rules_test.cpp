#include "core/providers/provider_rules.h"

#include <gtest/gtest.h>

#include "core/util/crypto.h"

namespace trellick {
namespace {

using Maybe = std::optional<std::string>;

TEST(NormalizeBaseUrlTest, Table) {
  const std::pair<std::string, Maybe> cases[] = {
      {"  https://api.acme.test/v1/responses/  ", "https://api.acme.test/v1"},
      {"https://api.acme.test/v1///", "https://api.acme.test/v1"},
      {"\xe3\x80\x80https://a.test\xe3\x80\x80", "https://a.test"},  // ideographic spaces
      {"HTTPS://api.acme.test", std::nullopt},
      {"Http://api.acme.test", std::nullopt},
      {"api.acme.test/v1", std::nullopt},
      {"https://", std::nullopt},
      {"http://", std::nullopt},
      {"ftp://files.test", std::nullopt},
      {"ws://socket.test", std::nullopt},
      {"", std::nullopt},
      {"https://api.test/v1/RESPONSES", "https://api.test/v1"},
      {"https://api.test/v1/Responses/", "https://api.test/v1"},
      {"https://api.test/v1/responses/responses", "https://api.test/v1/responses"},
      {"https://api.test:8443/v1?x=1", "https://api.test:8443/v1?x=1"},
      {"https://API.Test/V1", "https://API.Test/V1"},
      {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"https://host.test/responses", "https://host.test"},
      {"https:///responses", std::nullopt},
      {"https:///nohost", std::nullopt},
      {"https://exa mple.test", std::nullopt},
      {"https://host.test:99999", std::nullopt},
      // The host named must be the host connected to.
      {"http://[::1]@127.0.0.1:8080/v1", std::nullopt},
      {"https://user@api.test/v1", std::nullopt},
      {"https://user:pass@api.test/v1", std::nullopt},
      {"https://@api.test/v1", std::nullopt},
      {"https://api.test%2F@evil.test/v1", std::nullopt},
      {"https://api.test:443@evil.test/v1", std::nullopt},
      {"http://api.test:80abc/v1", std::nullopt},
      {"http://[::1]x/v1", std::nullopt},
      {"https://api.test?x=1", "https://api.test?x=1"},
      {"https://api.test#part", "https://api.test#part"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(normalize_base_url(text), expected);
  }
}

TEST(IsAnthropicNativeUrlTest, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"https://api.anthropic.com/v1", true},
      {"HTTPS://API.ANTHROPIC.COM:443/x", true},
      {"  https://Api.Anthropic.Com  ", true},
      {"http://api.anthropic.com:8080/messages", true},
      {"https://eu.api.anthropic.com", false},
      {"https://api.anthropic.com.evil.test", false},
      {"https://myapi.anthropic.com", false},
      {"https://gateway.test/api.anthropic.com", false},
      // Refused as endpoints long before; never taken for another host.
      {"https://[::1]@api.anthropic.com/v1", false},
      {"https://api.anthropic.com@gateway.test/v1", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_anthropic_native_url(text), expected);
  }
}

TEST(ProviderSlugTest, Table) {
  const std::pair<std::string, Maybe> cases[] = {
      {"ACME Gateway", "acmegateway"},
      {"My Gate.v2:beta", "mygate-v2-beta"},
      {"Big Corp.Gate:One", "bigcorp-gate-one"},
      {"a...b", "a---b"},
      {"-x-", "-x-"},
      {"under_score", "under_score"},
      {"api.acme.test:8443", "api-acme-test-8443"},
      {"\xc3\x9cn\xc3\xaf"
       "code",
       "ncode"},
      {"   ", std::nullopt},
      {"!!! ###", std::nullopt},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(provider_slug(text), expected);
  }
}

TEST(EndpointHostTest, Table) {
  const std::pair<std::string, Maybe> cases[] = {
      {"https://api.acme.test:8443/v1", "api.acme.test:8443"},
      {"https://api.acme.test:443/v1", "api.acme.test"},
      {"http://api.acme.test:80", "api.acme.test"},
      {"http://api.acme.test:443", "api.acme.test:443"},
      {"https://API.Acme.TEST/v1", "api.acme.test"},
      {"http://[::1]:9000/", "[::1]:9000"},
      {"http://[0:0::1]/", "[::1]"},
      {"http://127.0.0.1:11434", "127.0.0.1:11434"},
      {"https://host.test:/v1", "host.test"},
      {"not a url", std::nullopt},
      {"https:///x", std::nullopt},
      {"mailto:someone@host.test", std::nullopt},
      {"http://[::1]@127.0.0.1:8080/v1", std::nullopt},
      {"https://key@api.acme.test/v1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(endpoint_host(text), expected);
  }
  auto missing = require_endpoint_host("no host here");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "The stored endpoint URL has no host.");
  auto found = require_endpoint_host("https://api.acme.test:8443/v1");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "api.acme.test:8443");
}

// Two spellings of one endpoint compare equal; anything that sends
// elsewhere (scheme, host, port, path, query) does not.
TEST(EndpointIdentityTest, Table) {
  const std::pair<std::string, Maybe> cases[] = {
      {"https://api.acme.test/v1", "https://api.acme.test/v1"},
      {"https://API.Acme.TEST:443/v1", "https://api.acme.test/v1"},
      {"http://api.acme.test:80/v1", "http://api.acme.test/v1"},
      {"https://api.acme.test:8443/v1", "https://api.acme.test:8443/v1"},
      {"https://api.acme.test/V1", "https://api.acme.test/V1"},
      {"https://api.acme.test/v1?x=1", "https://api.acme.test/v1?x=1"},
      {"https://api.acme.test", "https://api.acme.test"},
      {"http://[0:0::1]:9000/v1", "http://[::1]:9000/v1"},
      {"https://key@api.acme.test/v1", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(endpoint_identity(text), expected);
  }
}

TEST(ProviderAccountKeyTest, KeysAndFingerprints) {
  const std::string abc_hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), abc_hex);
  EXPECT_EQ(provider_account_key("api.acme.test:8443", "abc"),
            "provider::api.acme.test:8443::" + abc_hex);
  // The key is hashed as given: case and surrounding space count.
  EXPECT_EQ(provider_account_key("h.test", "sk-key"),
            "provider::h.test::572dd8e317e4855b6ff0f07104c372bff2448f8bc09e7bd8206cebab416bc8e6");
  EXPECT_NE(provider_account_key("h.test", "sk-Key"), provider_account_key("h.test", "sk-key"));
  EXPECT_NE(provider_account_key("h.test", " sk-key"), provider_account_key("h.test", "sk-key"));

  // First five and last four hex digits of the key's digest, never the key.
  const std::pair<std::string, std::string> fingerprints[] = {
      {"abc", "sk-ba781***15ad"},
      {"", "sk-e3b0c***b855"},
      {"sk-proj-secret-0000", "sk-8e5af***0055"},
      {"日本語のキー", "sk-6c8d9***fb6a"},
  };
  for (const auto& [key, fingerprint] : fingerprints) {
    SCOPED_TRACE(key);
    EXPECT_EQ(api_key_fingerprint(key), fingerprint);
  }
}

}  // namespace
}  // namespace trellick
