#pragma once
// The values one browser sign-in sends to the OAuth issuer: the PKCE pair,
// the state, the redirect URI on the loopback listener and the authorize URL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace trellick {

inline constexpr char kSignInScope[] =
    "openid profile email offline_access api.connectors.read api.connectors.invoke";
inline constexpr char kSignInOriginator[] = "codex_cli_rs";

// `byte_count` bytes of the system's cryptographic generator as unpadded
// base64url. Fails only when the generator cannot be seeded.
Result<std::string> random_url_token(size_t byte_count);

// Unpadded base64url of the SHA-256 digest of the verifier's characters.
std::string pkce_code_challenge(std::string_view code_verifier);

struct SignInSecrets {
  std::string code_verifier;   // 86 characters
  std::string code_challenge;  // 43 characters
  std::string state;           // 43 characters
};
// A fresh verifier, its challenge and a state, in that order.
Result<SignInSecrets> make_sign_in_secrets();

// "http://localhost:{port}/auth/callback": the browser is sent to the host
// name while the listener is bound to 127.0.0.1.
std::string sign_in_redirect_uri(uint16_t port);

// "<issuer>/oauth/authorize" with its ten query pairs in their fixed order,
// form-encoded. Errors: the URL parser's text for an issuer that does not
// parse.
Result<std::string> authorize_url(std::string_view oauth_issuer, std::string_view client_id,
                                  std::string_view redirect_uri, std::string_view code_challenge,
                                  std::string_view state);

}  // namespace trellick
