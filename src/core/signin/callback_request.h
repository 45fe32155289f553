#pragma once
// What the sign-in listener answers to one connection, as a pure function of
// what was read from it: the exact response bytes and what the waiting
// sign-in does next. The socket side lives in login_listener.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/signin/token_exchange.h"
#include "core/util/result.h"

namespace trellick {

// One read of at most this many bytes is the whole request.
inline constexpr size_t kMaxCallbackRequest = 16384;

inline constexpr char kHttpOk[] = "200 OK";
inline constexpr char kHttpBadRequest[] = "400 Bad Request";
inline constexpr char kHttpNotFound[] = "404 Not Found";
inline constexpr char kHttpServerError[] = "500 Internal Server Error";
inline constexpr char kTextPlain[] = "text/plain; charset=utf-8";
inline constexpr char kTextHtml[] = "text/html; charset=utf-8";

// The result of the one read of a connection.
struct CallbackRead {
  enum class Kind { kData, kTimedOut, kFailed } kind = Kind::kData;
  std::string bytes;  // kData: what arrived (possibly nothing)
  std::string error;  // kFailed: the system's text
};

struct CallbackOutcome {
  enum class Kind { kKeepWaiting, kCancelled, kFailed, kTokens } kind = Kind::kKeepWaiting;
  std::string error;       // kFailed
  ExchangedTokens tokens;  // kTokens
};

struct CallbackReply {
  // The bytes to write before closing; nothing for kTokens, whose connection
  // stays open for the final page.
  std::optional<std::string> response;
  CallbackOutcome outcome;
};

// Called with the code of a callback whose state matched.
using CodeExchange = std::function<Result<ExchangedTokens>(const std::string& code)>;

// Routes one request: "/cancel" cancels, "/auth/callback" with the expected
// state exchanges its code (or fails with the issuer's error), anything
// malformed, elsewhere or with another state is answered and leaves the
// sign-in waiting. Bytes
// past kMaxCallbackRequest are ignored, as the one read would never see them.
// `exchange` is called only after the state matched.
CallbackReply handle_login_callback(const CallbackRead& read, std::string_view expected_state,
                                    uint16_t port, const CodeExchange& exchange);

// "HTTP/1.1 {status}\r\nContent-Type: ..\r\nContent-Length: ..\r\nConnection:
// close\r\n\r\n{body}", nothing more.
std::string http_response_bytes(std::string_view status, std::string_view content_type,
                                std::string_view body);
// The page the browser shows once the new account is stored.
std::string sign_in_success_page();
// "<h2>Sign-in failed</h2><p>{text escaped}</p>"
std::string sign_in_failure_fragment(std::string_view text);

using QueryMap = std::map<std::string, std::string>;
// Form-decoded pairs; a later key replaces an earlier one.
QueryMap parse_query_map(std::string_view query);
std::optional<std::string> query_param(const QueryMap& query, std::string_view key);
// `error_description` when present (even empty), else the "error" value.
std::optional<std::string> callback_error_param(const std::optional<std::string>& error_description,
                                                const QueryMap& query);
// & < > " ' as entities, the ampersand first.
std::string html_escape(std::string_view text);

}  // namespace trellick
