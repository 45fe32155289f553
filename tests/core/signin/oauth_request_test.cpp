// The PKCE values, the state and the authorize URL of a browser sign-in.

#include "core/signin/oauth_request.h"

#include <gtest/gtest.h>

#include <set>

#include "core/http/url_query.h"

namespace trellick {
namespace {

// True when every character is in the URL-safe base64 alphabet, with no '=' padding allowed. An
// empty string also passes.
bool base64url_alphabet_only(const std::string& text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

// Over 20 rounds: the verifier has 86 characters, the challenge and the state 43 each. The
// challenge must equal the one recomputed from the verifier by S256, which is SHA-256
// base64url-encoded without padding; a 32-byte digest gives 43 characters.
TEST(OAuthRequest, SecretsHaveTheirLengthsAlphabetAndS256Challenge) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    Result<SignInSecrets> secrets = make_sign_in_secrets();
    ASSERT_TRUE(secrets.ok());
    EXPECT_EQ(secrets->code_verifier.size(), 86u);
    EXPECT_EQ(secrets->code_challenge.size(), 43u);
    EXPECT_EQ(secrets->state.size(), 43u);
    EXPECT_TRUE(base64url_alphabet_only(secrets->code_verifier)) << secrets->code_verifier;
    EXPECT_TRUE(base64url_alphabet_only(secrets->state)) << secrets->state;
    EXPECT_EQ(secrets->code_challenge, pkce_code_challenge(secrets->code_verifier));
    seen.insert(secrets->code_verifier);
    seen.insert(secrets->state);
  }
  // Twenty verifiers plus twenty states make 40 entries only if no value repeated and no verifier
  // equalled a state.
  EXPECT_EQ(seen.size(), 40u);  // never repeated
  // The example pair of RFC 7636, appendix B.
  EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The ten pairs come in a fixed order. The redirect URI is percent-encoded (':' as %3A, '/' as
// %2F) and the spaces in scope become '+'. The base's trailing slash is not doubled before
// oauth/authorize.
TEST(OAuthRequest, AuthorizeUrlHoldsItsTenPairsInOrderFormEncoded) {
  Result<std::string> url =
      authorize_url("https://auth.example.com/", "app_TESTCLIENT0000000000000",
                    sign_in_redirect_uri(1455), "CHALLENGE", "STATE");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(*url,
            "https://auth.example.com/oauth/authorize?response_type=code"
            "&client_id=app_TESTCLIENT0000000000000"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
            "&scope=openid+profile+email+offline_access+api.connectors.read+api.connectors.invoke"
            "&code_challenge=CHALLENGE&code_challenge_method=S256"
            "&id_token_add_organizations=true&codex_cli_simplified_flow=true&state=STATE"
            "&originator=codex_cli_rs");
  EXPECT_EQ(sign_in_redirect_uri(40123), "http://localhost:40123/auth/callback");
  // A base that does not parse as a URL gives an error, not a string.
  EXPECT_FALSE(authorize_url("not a url", "c", "r", "x", "s").ok());
}

}  // namespace
}  // namespace trellick
