/*
 * Turns one read from the sign-in listener into an HTTP response and an outcome for the wait loop.
 * handle_login_callback checks how the read ended, then routes on the request line: "/cancel"
 * cancels, "/auth/callback" checks the state and either exchanges the code through the given
 * CodeExchange or reports the issuer's error, and anything else gets a 404. Responses default to
 * kKeepWaiting, so malformed requests, state mismatches and 404s leave the sign-in waiting. A
 * tokens reply carries no response, because the caller writes the final page after storing the
 * account.
 */
#include "core/signin/callback_request.h"

#include "core/http/charset.h"
#include "core/http/url_query.h"
#include "core/util/crypto.h"
#include "core/util/text.h"

namespace trellick {
namespace {

constexpr char kStateMismatchPage[] =
    "<h2>State mismatch</h2><p>Restart the sign-in from Trellick.</p>";

// With no kind given, the sign-in keeps waiting and the error is empty.
CallbackReply answer(std::string_view status, std::string_view content_type, std::string_view body,
                     CallbackOutcome::Kind kind = CallbackOutcome::Kind::kKeepWaiting,
                     std::string error = std::string()) {
  CallbackReply reply;
  reply.response = http_response_bytes(status, content_type, body);
  reply.outcome.kind = kind;
  reply.outcome.error = std::move(error);
  return reply;
}

CallbackReply bad_request(std::string_view text) {
  return answer(kHttpBadRequest, kTextPlain, text);
}

// An HTML page that ends the sign-in as failed, carrying `error` for the caller.
CallbackReply failed(std::string_view status, std::string_view page, std::string error) {
  return answer(status, kTextHtml, page, CallbackOutcome::Kind::kFailed, std::move(error));
}

CallbackReply handle_callback_path(const std::optional<std::string>& encoded_query,
                                   std::string_view expected_state, const CodeExchange& exchange) {
  // An absent query counts as an empty one, so the state is missing and the mismatch page is sent.
  const QueryMap query = parse_query_map(encoded_query.value_or(""));
  const std::optional<std::string> state = query_param(query, "state");
  // The state proves the redirect belongs to this sign-in; nothing is sent to
  // the issuer without it, and the comparison leaks no prefix length. A
  // callback without it (a stale tab reloading, any page that links here)
  // cannot end the sign-in either: the real one may still come.
  if (!state || !constant_time_equal(*state, expected_state)) {
    return answer(kHttpBadRequest, kTextHtml, kStateMismatchPage);
  }
  // A code is used only after the state matched. A failed exchange ends the sign-in with a 500 and
  // an escaped error page.
  if (const std::optional<std::string> code = query_param(query, "code")) {
    Result<ExchangedTokens> tokens = exchange(*code);
    if (!tokens) {
      return failed(kHttpServerError, sign_in_failure_fragment(tokens.error()), tokens.error());
    }
    CallbackReply reply;
    reply.outcome.kind = CallbackOutcome::Kind::kTokens;
    reply.outcome.tokens = std::move(tokens).value();
    return reply;
  }
  // Without a code, error_description wins over error; "?state=S&error=access_denied" ends the
  // sign-in with "Sign-in failed: access_denied" and a 400.
  const std::string message = callback_error_param(query_param(query, "error_description"), query)
                                  .value_or("missing authorization code");
  return failed(kHttpBadRequest, sign_in_failure_fragment(message), "Sign-in failed: " + message);
}

}  // namespace

CallbackReply handle_login_callback(const CallbackRead& read, std::string_view expected_state,
                                    uint16_t port, const CodeExchange& exchange) {
  // A timed-out or failed read gets a plain 400, and the sign-in keeps waiting.
  if (read.kind == CallbackRead::Kind::kTimedOut) return bad_request("Login callback timed out.");
  if (read.kind == CallbackRead::Kind::kFailed) return bad_request(read.error);

  const std::string_view bytes = std::string_view(read.bytes).substr(0, kMaxCallbackRequest);
  if (bytes.empty()) return bad_request("Invalid login callback.");
  const std::string text = sanitize_utf8(bytes);
  // The first line runs up to the first LF, with a trailing CR removed, so CRLF and bare LF heads
  // parse alike.
  std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
  if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);

  const std::vector<std::string> tokens = split_unicode_whitespace(first_line);
  // The method must be exactly "GET". The second token is the target, and anything after it, such
  // as the HTTP version, is not checked.
  if (tokens.empty() || tokens[0] != "GET") return bad_request("Invalid login callback method.");
  if (tokens.size() < 2) return bad_request("Invalid login callback path.");

  // The target is parsed after a localhost base for this port, so "/auth/callback?code=x&state=y"
  // yields that path and query.
  Result<UrlParts> url = parse_url_parts("http://localhost:" + std::to_string(port) + tokens[1]);
  if (!url) return bad_request("Invalid callback URL.");
  // This is the path that take_port in another sign-in requests to make this one give up the port.
  if (url->path == "/cancel") {
    return answer(kHttpOk, kTextPlain, "Login cancelled.", CallbackOutcome::Kind::kCancelled);
  }
  if (url->path == "/auth/callback")
    return handle_callback_path(url->query, expected_state, exchange);
  return answer(kHttpNotFound, kTextPlain, "Not found.");
}

std::string http_response_bytes(std::string_view status, std::string_view content_type,
                                std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status);
  out.append("\r\nContent-Type: ").append(content_type);
  // Content-Length is the body's byte count: "Not found." gives 10.
  out.append("\r\nContent-Length: ").append(std::to_string(body.size()));
  out.append("\r\nConnection: close\r\n\r\n");
  out.append(body);
  return out;
}

std::string sign_in_success_page() {
  return "<!DOCTYPE html>\n"
         "<html><head><meta charset=\"utf-8\"><title>Trellick</title>\n"
         "<style>body{font-family:-apple-system,system-ui,sans-serif;background:#0d1017;"
         "color:#e6e9ef;display:flex;align-items:center;justify-content:center;height:100vh;"
         "margin:0}.card{text-align:center}.check{font-size:42px;color:#4ade80}p{color:#9aa3b2}"
         "</style></head>\n"
         "<body><div class=\"card\"><div class=\"check\">&#10003;</div><h2>Sign-in complete</h2>"
         "<p>You can close this tab and return to Trellick.</p></div></body></html>";
}

std::string sign_in_failure_fragment(std::string_view text) {
  return "<h2>Sign-in failed</h2><p>" + html_escape(text) + "</p>";
}

QueryMap parse_query_map(std::string_view query) {
  QueryMap map;
  // When a key repeats, the last value wins because each later assignment overwrites the earlier
  // one.
  for (auto& [key, value] : form_urldecode(query)) map[std::move(key)] = std::move(value);
  return map;
}

std::optional<std::string> query_param(const QueryMap& query, std::string_view key) {
  const auto found = query.find(std::string(key));
  // A key present with an empty value yields an empty string, not nothing.
  if (found == query.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> callback_error_param(const std::optional<std::string>& error_description,
                                                const QueryMap& query) {
  // An error_description that is present is returned even when empty; error is used only when it
  // is absent.
  if (error_description) return error_description;
  return query_param(query, "error");
}

// Escapes byte by byte, so UTF-8 sequences pass through unchanged and "a<b" becomes "a&lt;b".
// Issuer text therefore cannot add markup to the failure page.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace trellick
