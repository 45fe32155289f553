/*
 * Exchanges an authorization code for tokens at the issuer and turns failures into readable text.
 * exchange_authorization_code builds a form POST that does not follow redirects, sends it through
 * the given HttpClient and sorts the result: timeout, no status, a non-2xx status or a 2xx answer
 * missing tokens. Non-2xx answers are worded by exchange_failure_text from server_message, the
 * challenge header check and the issuer's host. issuer_host parses the issuer only when such a
 * failure needs it.
 */
#include "core/signin/token_exchange.h"

#include "core/http/url_query.h"
#include "core/util/json.h"

namespace trellick {
namespace {

// The message of an error body: error_description when present, else
// message; a non-string there falls back to a string "error".
std::string server_message(const Json& body) {
  // A non-object body, including the empty Json of an unread or unparsed body, gives "", so no ":
  // message" is appended.
  if (!body.is_object()) return std::string();
  const Json* taken = json_member(body, "error_description");
  if (taken == nullptr) taken = json_member(body, "message");
  // A present but non-string error_description does not fall back to message:
  // {"error_description":5,"message":"x","error":"bad"} gives "bad".
  if (taken != nullptr && taken->is_string()) return taken->get<std::string>();
  return json_string(body, "error").value_or("");
}

bool cloudflare_challenged(const HttpResponse& response) {
  // The first header with this exact name decides.
  for (const auto& [name, value] : response.headers) {
    if (name == "cf-mitigated") return value == "challenge";
  }
  return false;
}

std::string issuer_host(const std::string& oauth_issuer) {
  Result<UrlParts> parts = parse_url_parts(oauth_issuer);
  // An issuer that does not parse gives an empty host in the hints.
  return parts ? parts->host : std::string();
}

}  // namespace

std::string exchange_failure_text(long status, const Json& body, bool challenged,
                                  const std::string& host) {
  // E.g. status 403, body {"message":"denied"}, not challenged, host h: "Token exchange failed
  // (HTTP 403): denied The app could not reach h through ...".
  std::string text = "Token exchange failed (HTTP " + std::to_string(status) + ")";
  const std::string message = server_message(body);
  if (!message.empty()) text += ": " + message;
  // The challenge hint wins over the 403 hint when both apply.
  if (challenged) {
    text += " Cloudflare blocked the token request. Check VPN/proxy settings for " + host + ".";
  } else if (status == 403) {
    text += " The app could not reach " + host +
            " through your network proxy. Ensure system proxy settings allow this domain.";
  }
  return text;
}

Result<ExchangedTokens> exchange_authorization_code(HttpClient* client,
                                                    const ExchangeSettings& settings,
                                                    const std::string& code,
                                                    const std::string& code_verifier) {
  if (client == nullptr) return make_error("Token exchange transport failed: no HTTP client");
  HttpRequest request;
  request.method = "POST";
  request.url = join_url_path(settings.oauth_issuer, "/oauth/token");
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_urlencode({{"grant_type", "authorization_code"},
                                 {"code", code},
                                 {"redirect_uri", settings.redirect_uri},
                                 {"client_id", settings.client_id},
                                 {"code_verifier", code_verifier}});
  request.timeout = settings.timeout;
  // The code and its verifier are for the issuer alone: a redirect is not
  // followed, a 3xx fails like any other status.
  request.follow_redirects = false;
  const HttpResponse response = client->send(request);
  // A timeout is reported before any status check.
  if (response.failure == HttpFailure::kTimeout) {
    return make_error("Token exchange timed out after 30 seconds.");
  }
  // No status means the request never got an answer, so only the transport's error text is given.
  if (!response.has_status()) {
    return make_error("Token exchange transport failed: " + response.error);
  }
  // A body that could not be read counts as one that is not JSON.
  Json body;
  // The body is parsed only when the response arrived whole; otherwise it stays an empty Json.
  if (response.failure == HttpFailure::kNone) {
    Result<Json> parsed = parse_json(response.body);
    if (parsed) body = std::move(parsed).value();
  }
  // 200 through 299 inclusive count as success.
  if (response.status < 200 || response.status > 299) {
    return make_error(exchange_failure_text(response.status, body, cloudflare_challenged(response),
                                            issuer_host(settings.oauth_issuer)));
  }
  const std::optional<std::string> id_token = json_string(body, "id_token");
  const std::optional<std::string> access_token = json_string(body, "access_token");
  // id_token and access_token are required; a missing refresh_token becomes "".
  if (!id_token || !access_token) return make_error("Token exchange response was missing tokens.");
  return ExchangedTokens{*id_token, *access_token, json_string(body, "refresh_token").value_or("")};
}

}  // namespace trellick
