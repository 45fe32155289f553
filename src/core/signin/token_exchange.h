#pragma once
// The authorization-code exchange at the OAuth issuer's token endpoint.

#include <chrono>
#include <string>

#include "core/http/http_client.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

struct ExchangedTokens {
  std::string id_token;
  std::string access_token;
  std::string refresh_token;  // "" when the response carried none
};

struct ExchangeSettings {
  std::string oauth_issuer;
  std::string client_id;
  std::string redirect_uri;
  std::chrono::milliseconds timeout{30000};
};

// POSTs the form grant_type, code, redirect_uri, client_id, code_verifier (in
// that order) to "<issuer>/oauth/token". Errors: "Token exchange timed out
// after 30 seconds.", "Token exchange transport failed: {e}", "Token exchange
// failed (HTTP {status})" with the server's message and a network hint, or
// "Token exchange response was missing tokens.".
Result<ExchangedTokens> exchange_authorization_code(HttpClient* client,
                                                    const ExchangeSettings& settings,
                                                    const std::string& code,
                                                    const std::string& code_verifier);

// The text of a non-2xx exchange answer. `body` is the parsed body (null
// when it was not JSON); `challenged` tells whether "cf-mitigated" was
// "challenge"; `issuer_host` names the host in the hints.
std::string exchange_failure_text(long status, const Json& body, bool challenged,
                                  const std::string& issuer_host);

}  // namespace trellick
