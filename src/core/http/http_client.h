#pragma once
// The one shared HTTP client (libcurl). It tells "no response" (connection,
// DNS, TLS, timeout) from "status and body" and from "body unreadable",
// decodes bodies by their charset, caps them, refuses header values with
// control characters and never logs. Any thread may use it at once.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/util/result.h"
#include "core/util/version.h"

namespace trellick {

inline constexpr size_t kMaxResponseBody = 16 * 1024 * 1024;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;                       // besides User-Agent and Accept: */*
  std::string body;                          // sent when non-empty or method is POST/PUT
  std::chrono::milliseconds timeout{30000};  // covers connect, headers and body
  // When false a 3xx comes back as the response itself, so a credential in
  // the headers or the body never travels to a host the caller did not name.
  // Off unless a request asks for it: every request of the program carries a
  // credential or goes to an endpoint a setting names.
  bool follow_redirects = false;
};

enum class HttpFailure {
  kNone,            // a status line and a readable body arrived
  kTimeout,         // the time limit ran out
  kNoResponse,      // no whole header block: DNS, connection, TLS, refused request
  kBodyUnreadable,  // the headers arrived but the body could not be read (cut, too large)
};

struct HttpResponse {
  HttpFailure failure = HttpFailure::kNone;
  long status = 0;      // set whenever a status line and its whole header block arrived
  HttpHeaders headers;  // names lower-cased
  std::string body;     // decoded to UTF-8 by the Content-Type charset (BOM wins)
  // Some bytes of the body were not valid in its charset; each such sequence
  // is U+FFFD in `body`, so the text is not what the server sent.
  bool body_replaced = false;
  std::string error;  // the client's description when failure != kNone

  bool has_status() const { return status != 0; }
  bool success() const { return failure == HttpFailure::kNone && status >= 200 && status < 300; }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Never throws; blocking; safe from any thread.
  virtual HttpResponse send(const HttpRequest& request) = 0;
  // For the end of the process: requests in flight end soon (within about a
  // second) and later ones at once, all as kNoResponse. There is no way back.
  virtual void abort_all() {}
};

// The libcurl client: user agent kUserAgent, proxies from the environment
// (loopback bypasses them), no client-wide timeout. Fails with the text the
// start-up message quotes.
Result<std::shared_ptr<HttpClient>> make_http_client();

}  // namespace trellick
