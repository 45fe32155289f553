/*
 * Implements HttpClient on libcurl, with a new easy handle for each send. perform checks the
 * header names and values and the method, parses the URL with curl's URL API, allows only http and
 * https, builds the header list, sets the transfer options, and runs the transfer. The write_body
 * and write_header callbacks fill one Transfer: the body is capped at kMaxResponseBody, and
 * headers_complete decides whether a status is reported at all. The outcome is then sorted into
 * timeout, no response, unreadable body, or a decoded response. The only state shared between
 * requests is the `aborted_` flag, which the progress callback polls. make_http_client runs
 * libcurl's global initialisation once per process.
 */
#include "core/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/http/charset.h"
#include "core/util/text.h"

namespace trellick {
namespace {

// Leading space and tab are removed; trailing CR and LF are removed too, because libcurl hands
// each header line over with its line ending.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The `| 0x20` folds upper case onto lower case, so 'Q' (0x51) tests as 'q' (0x71), while
// non-letters fall outside a–z.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Header names must be tokens; values may hold any byte but the control
// characters (horizontal tab excepted), which could split the request.
bool header_is_valid(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  for (unsigned char c : value) {
    // Bytes 0x80 and above pass, so values may carry UTF-8 or other raw octets.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool is_loopback_host(std::string host) {
  host = to_lower_ascii(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // The length test requires at least one character before ".localhost", so that label alone is
  // matched only by the line above.
  if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) return true;
  // 127.0.0.0/8 in dotted-quad form.
  if (host.rfind("127.", 0) != 0) return false;
  // After the "127." prefix, every remaining character must be a digit or a dot, and there must be
  // exactly three dots.
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

struct CurlUrlCloser {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlEasyCloser {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlListCloser {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Each perform makes one Transfer, which both callbacks write into through their user pointer.
struct Transfer {
  std::string body;
  bool too_large = false;
  HttpHeaders headers;
  // Whether the header block of a final (non-1xx) response has ended: a
  // status line followed by headers that never end is no response at all.
  bool headers_complete = false;
  bool interim = false;  // the response being read is a 1xx one
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The cap counts the bytes the callback receives, which are decoded content, since automatic
  // content decoding is switched on below. A chunk that would take the total even one byte past 16
  // MiB marks the body as too large.
  if (t->body.size() + n > kMaxResponseBody) {
    t->too_large = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, n);
  return n;
}

size_t write_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // A status line starts each response in a chain, whether interim, redirect or final, and "HTTP/2
  // 200" matches as well as "HTTP/1.1 200".
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers.clear();  // a new response (redirect, 100 Continue) starts
    t->headers_complete = false;
    const size_t space = line.find(' ');
    // The response is interim when the status code's first digit is '1', for example "HTTP/1.1 100
    // Continue".
    t->interim =
        space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
    return n;
  }
  // A blank line ends a header block, but the end of an interim block does not count, because a
  // final block still has to follow.
  if (line == "\r\n" || line == "\n") {
    if (!t->interim) t->headers_complete = true;
    return n;
  }
  const size_t colon = line.find(':');
  // Lines with no colon, or with an empty name, are dropped.
  if (colon == std::string_view::npos || colon == 0) return n;
  // Names are lower-cased; duplicate names are kept, in the order they arrived.
  t->headers.emplace_back(to_lower_ascii(trim_ows(line.substr(0, colon))),
                          std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

HttpResponse failure(HttpFailure kind, std::string error, long status = 0) {
  HttpResponse r;
  r.failure = kind;
  r.error = std::move(error);
  r.status = status;
  return r;
}

constexpr const char* kAbortedText = "request stopped: the application is shutting down";

class CurlHttpClient final : public HttpClient {
 public:
  // Anything thrown inside perform becomes a kNoResponse result, so send never throws.
  HttpResponse send(const HttpRequest& request) override {
    try {
      return perform(request);
    } catch (...) {  // only allocation failures can get here
      return failure(HttpFailure::kNoResponse, "request failed");
    }
  }

  // The flag is never reset; every later send fails immediately.
  void abort_all() override { aborted_.store(true); }

 private:
  // libcurl calls this during every transfer, about once a second at least
  // when nothing moves; a non-zero answer stops the transfer.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // `self` is the client passed through CURLOPT_XFERINFODATA.
    return static_cast<CurlHttpClient*>(self)->aborted_.load() ? 1 : 0;
  }

  HttpResponse perform(const HttpRequest& request) {
    if (aborted_.load()) return failure(HttpFailure::kNoResponse, kAbortedText);
    for (const auto& [name, value] : request.headers) {
      // Checking the name against an empty value tells whether the name or the value caused the
      // rejection.
      if (!header_is_valid(name, value)) {
        // The value itself is never quoted: it may be a credential.
        return failure(HttpFailure::kNoResponse, header_is_valid(name, "")
                                                     ? "invalid HTTP header value for " + name
                                                     : std::string("invalid HTTP header name"));
      }
    }
    // An empty method means GET.
    const std::string method = request.method.empty() ? "GET" : request.method;
    for (unsigned char c : method) {
      if (!is_token_char(c)) return failure(HttpFailure::kNoResponse, "invalid HTTP method");
    }

    std::unique_ptr<CURLU, CurlUrlCloser> url(curl_url());
    std::unique_ptr<CURL, CurlEasyCloser> easy(curl_easy_init());
    if (!url || !easy) return failure(HttpFailure::kNoResponse, "could not start the request");
    if (curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
      return failure(HttpFailure::kNoResponse, "invalid URL");
    }
    std::string scheme;
    std::string host;
    {
      char* part = nullptr;
      if (curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
        scheme = to_lower_ascii(part);
      }
      curl_free(part);
      part = nullptr;
      // libcurl returns an IPv6 host in brackets, which is why is_loopback_host strips them.
      if (curl_url_get(url.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part) host = part;
      curl_free(part);
    }
    if (scheme != "http" && scheme != "https") {
      return failure(HttpFailure::kNoResponse, "URL scheme is not supported");
    }

    std::unique_ptr<curl_slist, CurlListCloser> header_list;
    // On success the returned pointer is the same list, now owning the new node. Releasing before
    // resetting keeps that list from being freed. If the append fails, the old list stays owned.
    const auto add_header = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
      if (next) {
        header_list.release();
        header_list.reset(next);
      }
      return next != nullptr;
    };
    bool has_accept = false;
    for (const auto& [name, value] : request.headers) {
      if (to_lower_ascii(name) == "accept") has_accept = true;
      // "Name;" is curl's way to send a header with an empty value.
      if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
        return failure(HttpFailure::kNoResponse, "could not start the request");
      }
    }
    // The results of these two appends are not checked; if an append fails, the header is simply
    // not sent.
    if (!has_accept) add_header("Accept: */*");
    // An empty "Expect:" removes the header libcurl would otherwise add before sending a body.
    add_header("Expect:");  // no 100-continue round trip for bodies

    Transfer transfer;
    // libcurl writes its detailed message here on failure. If the buffer stays empty, the generic
    // text for the code is used instead.
    char error_buffer[CURL_ERROR_SIZE] = {0};
    CURL* h = easy.get();
    // The handle reads the parsed URL from `url`, which lives until perform returns.
    curl_easy_setopt(h, CURLOPT_CURLU, url.get());
    // Without signals, libcurl can be used from several threads; name lookups then rely on the
    // timeout options instead of alarms.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    // The list is owned by `header_list` and stays alive through curl_easy_perform.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    // An empty string offers every encoding libcurl supports and makes it decode the body before
    // write_body sees it.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // HTTP/2 is tried only over TLS; plain http stays on HTTP/1.1.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Together with the next option, this keeps both the first request and any redirect on http or
    // https.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // The timeout is raised to at least 1 ms because 0 would mean no limit to libcurl. A zero or
    // negative timeout therefore becomes 1 ms.
    const long timeout_ms = std::max<long>(1, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // Proxies come from the environment through libcurl itself; loopback
    // services (the sign-in listener, local endpoints) are never proxied.
    if (is_loopback_host(host)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // libcurl calls on_progress only when NOPROGRESS is 0, and that callback is how abort_all
    // reaches transfers already running.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlHttpClient::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
      } else {
        // The custom method string belongs to `method`, which lives until this call returns.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
      // POST and PUT always send a body, even an empty one. Other methods send a body only when it
      // is non-empty. GET and HEAD never do. libcurl reads `request.body` in place during the
      // transfer.
      if (!request.body.empty() || method == "POST" || method == "PUT") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      }
    }

    const CURLcode rc = curl_easy_perform(h);
    // The status stays 0 unless a final header block ended, so a transfer cut off inside the
    // headers, or one that ended after only 1xx responses, reports no status.
    long status = 0;
    // A status counts only once its header block ended: until then the
    // server has not answered, whatever its first line said.
    if (transfer.headers_complete) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const std::string error_text =
        error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));

    // An abort is reported first, whatever status may have arrived.
    if (rc == CURLE_ABORTED_BY_CALLBACK) return failure(HttpFailure::kNoResponse, kAbortedText);
    // A timeout keeps the status when the headers had already ended.
    if (rc == CURLE_OPERATION_TIMEDOUT) return failure(HttpFailure::kTimeout, error_text, status);
    if (rc == CURLE_OK && !transfer.headers_complete) {
      return failure(HttpFailure::kNoResponse,
                     "the connection closed before the response headers ended");
    }
    if (rc != CURLE_OK) {
      // A non-zero status means the headers ended, so the failure happened in the body: it was too
      // large or it was cut off.
      if (status != 0) {
        // The "16 MiB" text matches kMaxResponseBody.
        return failure(HttpFailure::kBodyUnreadable,
                       transfer.too_large ? "response body is larger than 16 MiB" : error_text,
                       status);
      }
      return failure(HttpFailure::kNoResponse, error_text);
    }

    HttpResponse response;
    response.status = status;
    std::string content_type;
    // With repeated Content-Type headers, the last one decides the charset.
    for (const auto& [name, value] : transfer.headers) {
      if (name == "content-type") content_type = value;
    }
    // The body is decoded before the headers are moved out of `transfer`, because the Content-Type
    // was read from them.
    response.body = decode_body(transfer.body, content_type, &response.body_replaced);
    response.headers = std::move(transfer.headers);
    return response;
  }

  // This is atomic because abort_all runs on a different thread from the sends it stops.
  std::atomic<bool> aborted_{false};
};

}  // namespace

Result<std::shared_ptr<HttpClient>> make_http_client() {
  static std::once_flag once;
  static CURLcode init_result = CURLE_OK;
  // The init result is stored once, so a failure repeats on every later call in the same process.
  std::call_once(once, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) {
    return make_error(std::string("Failed to initialize the HTTP client: ") +
                      curl_easy_strerror(init_result));
  }
  return std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>());
}

}  // namespace trellick
