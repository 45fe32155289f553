/*
 * Builds the values one browser sign-in sends: random tokens from random_bytes as unpadded
 * base64url, the PKCE challenge derived from the verifier, the loopback redirect URI and the
 * authorize URL. make_sign_in_secrets ties the first two together and stops at the first random
 * read that fails.
 */
#include "core/signin/oauth_request.h"

#include "core/http/url_query.h"
#include "core/util/base64.h"
#include "core/util/crypto.h"

namespace trellick {

// Each 3 bytes become 4 characters with no padding: 32 bytes give 43 characters and 64 give 86.
Result<std::string> random_url_token(size_t byte_count) {
  Result<std::vector<uint8_t>> bytes = random_bytes(byte_count);
  if (!bytes) return std::move(bytes).take_error();
  return base64url_encode_unpadded(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The digest is always 32 bytes, so every challenge is 43 characters.
std::string pkce_code_challenge(std::string_view code_verifier) {
  const auto digest = sha256_digest(code_verifier);
  return base64url_encode_unpadded(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<SignInSecrets> make_sign_in_secrets() {
  Result<std::string> verifier = random_url_token(64);
  if (!verifier) return std::move(verifier).take_error();
  Result<std::string> state = random_url_token(32);
  if (!state) return std::move(state).take_error();
  SignInSecrets secrets;
  // The challenge is computed from the verifier before the verifier is moved out.
  secrets.code_challenge = pkce_code_challenge(*verifier);
  secrets.code_verifier = std::move(verifier).value();
  secrets.state = std::move(state).value();
  return secrets;
}

std::string sign_in_redirect_uri(uint16_t port) {
  return "http://localhost:" + std::to_string(port) + "/auth/callback";
}

Result<std::string> authorize_url(std::string_view oauth_issuer, std::string_view client_id,
                                  std::string_view redirect_uri, std::string_view code_challenge,
                                  std::string_view state) {
  // The state is echoed back on the callback and checked there; the pairs are appended in this
  // order.
  const QueryPairs pairs = {
      {"response_type", "code"},
      {"client_id", std::string(client_id)},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", kSignInScope},
      {"code_challenge", std::string(code_challenge)},
      {"code_challenge_method", "S256"},
      {"id_token_add_organizations", "true"},
      {"codex_cli_simplified_flow", "true"},
      {"state", std::string(state)},
      {"originator", kSignInOriginator},
  };
  return append_query_pairs(join_url_path(oauth_issuer, "/oauth/authorize"), pairs);
}

}  // namespace trellick
