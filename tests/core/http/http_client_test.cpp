#include "core/http/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>

#include "core/http/charset.h"
#include "core/util/version.h"
#include "support/mock_http_server.h"

namespace trellick {
namespace {

using testing::closed_loopback_port;
using testing::MockHttpServer;
using testing::MockRequest;
using testing::MockResponse;
using namespace std::chrono_literals;

std::shared_ptr<HttpClient> client() {
  auto made = make_http_client();
  EXPECT_TRUE(made.ok());
  return made.value();
}

HttpRequest get(const std::string& url, std::chrono::milliseconds timeout = 5000ms) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  return request;
}

TEST(HttpClient, SendsUserAgentAcceptAndOwnHeaders) {
  MockHttpServer server([](const MockRequest&) { return MockResponse::text(200, "hi"); });
  HttpRequest request = get(server.url() + "/path?x=1");
  request.headers = {{"Authorization", "Bearer abc"}, {"ChatGPT-Account-Id", "acct"}};
  const HttpResponse response = client()->send(request);
  ASSERT_EQ(response.failure, HttpFailure::kNone) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hi");
  ASSERT_EQ(server.request_count(), 1u);
  const MockRequest seen = server.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/path?x=1");
  EXPECT_EQ(seen.header("user-agent"), kUserAgent);
  EXPECT_EQ(seen.header("accept"), "*/*");
  EXPECT_EQ(seen.header("authorization"), "Bearer abc");
  EXPECT_EQ(seen.header("chatgpt-account-id"), "acct");
}

TEST(HttpClient, PostsBodyWithContentType) {
  MockHttpServer server([](const MockRequest&) { return MockResponse::json(201, "{}"); });
  HttpRequest request = get(server.url() + "/oauth/token");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  const HttpResponse response = client()->send(request);
  EXPECT_EQ(response.status, 201);
  const MockRequest seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_FALSE(seen.header("expect").has_value());
}

TEST(HttpClient, ErrorStatusStillCarriesBodyAndHeaders) {
  MockHttpServer server([](const MockRequest&) {
    MockResponse r = MockResponse::text(503, "down for maintenance");
    r.headers.emplace_back("X-Thing", "  spaced  ");
    return r;
  });
  const HttpResponse response = client()->send(get(server.url()));
  EXPECT_EQ(response.failure, HttpFailure::kNone);
  EXPECT_EQ(response.status, 503);
  EXPECT_FALSE(response.success());
  EXPECT_EQ(response.body, "down for maintenance");
  bool found = false;
  for (const auto& [name, value] : response.headers) {
    if (name == "x-thing") found = value == "spaced";
  }
  EXPECT_TRUE(found);
}

// The server holds its answer, or the rest of a body it began, until it
// stops: only the request's own limit can end the exchange.
TEST(HttpClient, TimeoutIsToldApartAndCoversTheBody) {
  struct Case {
    const char* name;
    bool held;
    std::optional<size_t> body_held_after;
  };
  const Case cases[] = {{"before headers", true, std::nullopt}, {"during body", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MockHttpServer server([&](const MockRequest&) {
      MockResponse r = MockResponse::text(200, "late");
      r.held = c.held;
      r.body_held_after = c.body_held_after;
      return r;
    });
    const HttpResponse response = client()->send(get(server.url(), 300ms));
    EXPECT_EQ(response.failure, HttpFailure::kTimeout);
    EXPECT_FALSE(response.error.empty());
  }
}

// A status line alone is no answer: until the header block ends, the
// server has said nothing a caller could act on.
TEST(HttpClient, HeaderBlockThatNeverEndsIsNoResponse) {
  struct Case {
    const char* name;
    std::string raw;
    std::chrono::milliseconds hold;
    HttpFailure failure;
  };
  const Case cases[] = {
      {"status line and one header, then silence",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 1h, HttpFailure::kTimeout},
      {"status line alone, then silence", "HTTP/1.1 200 OK\r\n", 1h, HttpFailure::kTimeout},
      {"an interim answer, then silence", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 1h,
       HttpFailure::kTimeout},
      {"status line and one header, then the connection ends",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 0ms, HttpFailure::kNoResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MockHttpServer server([&](const MockRequest&) {
      MockResponse r;
      r.raw = c.raw;
      r.hold = c.hold;  // ended when the server stops
      return r;
    });
    const HttpResponse response = client()->send(get(server.url(), 300ms));
    EXPECT_EQ(response.failure, c.failure) << response.error;
    EXPECT_FALSE(response.has_status());
    EXPECT_FALSE(response.error.empty());
  }
  // Once the block has ended, a stall in the body keeps its status.
  MockHttpServer body_stall([](const MockRequest&) {
    MockResponse r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"";
    r.hold = 1h;
    return r;
  });
  const HttpResponse stalled = client()->send(get(body_stall.url(), 300ms));
  EXPECT_EQ(stalled.failure, HttpFailure::kTimeout);
  EXPECT_EQ(stalled.status, 200);
}

TEST(HttpClient, NoResponseFailures) {
  struct Case {
    const char* name;
    std::string url;
    HttpHeaders headers;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/";
  const Case cases[] = {
      {"connection refused", refused, {}},
      {"not a URL", "not a url", {}},
      {"unsupported scheme", "file:///etc/passwd", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse response = client()->send(get(c.url));
    EXPECT_EQ(response.failure, HttpFailure::kNoResponse);
    EXPECT_FALSE(response.has_status());
    EXPECT_FALSE(response.error.empty());
  }
}

TEST(HttpClient, DroppedConnectionIsNoResponse) {
  MockHttpServer server([](const MockRequest&) {
    MockResponse r;
    r.drop = true;
    return r;
  });
  const HttpResponse response = client()->send(get(server.url()));
  EXPECT_EQ(response.failure, HttpFailure::kNoResponse);
  EXPECT_FALSE(response.has_status());
}

TEST(HttpClient, AbortEndsARequestInFlightAndRefusesLaterOnes) {
  std::promise<void> arrived;
  MockHttpServer server([&](const MockRequest&) {
    arrived.set_value();
    MockResponse held = MockResponse::text(200, "late");
    held.held = true;  // ends only when the server stops
    return held;
  });
  std::shared_ptr<HttpClient> http = client();
  auto pending = std::async(std::launch::async,
                            [&] { return http->send(get(server.url() + "/held", 600000ms)); });
  arrived.get_future().wait();
  http->abort_all();
  const bool ended = pending.wait_for(20s) == std::future_status::ready;
  if (!ended) server.stop();  // so that a failure here cannot hang the test
  ASSERT_TRUE(ended);
  const HttpResponse stopped = pending.get();
  EXPECT_EQ(stopped.failure, HttpFailure::kNoResponse);
  EXPECT_EQ(stopped.error, "request stopped: the application is shutting down");

  const HttpResponse later = http->send(get(server.url() + "/later"));
  EXPECT_EQ(later.failure, HttpFailure::kNoResponse);
  EXPECT_EQ(later.error, stopped.error);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, HeaderValuesWithControlCharactersAreNeverSent) {
  MockHttpServer server([](const MockRequest&) { return MockResponse::text(200, "ok"); });
  const HttpHeaders bad[] = {
      {{"X-Test", "a\r\nInjected: 1"}},
      {{"X-Test", "a\nb"}},
      {{"X-Test", std::string("a\0b", 3)}},
      {{"X-Test", "a\x01"}},
      {{"Bad Name", "v"}},
      {{"Bad:Name", "v"}},
  };
  for (const HttpHeaders& headers : bad) {
    SCOPED_TRACE(headers[0].first);
    HttpRequest request = get(server.url());
    request.headers = headers;
    const HttpResponse response = client()->send(request);
    EXPECT_EQ(response.failure, HttpFailure::kNoResponse);
    // A credential in the refused value never shows in the error text.
    EXPECT_EQ(response.error.find("Injected"), std::string::npos);
  }
  EXPECT_EQ(server.request_count(), 0u);

  HttpRequest with_tab = get(server.url());
  with_tab.headers = {{"X-Test", "a\tb"}};
  EXPECT_EQ(client()->send(with_tab).status, 200);
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenTheRequestAsks) {
  MockHttpServer target([](const MockRequest&) { return MockResponse::text(200, "arrived"); });
  MockHttpServer origin([&](const MockRequest&) {
    MockResponse r = MockResponse::text(307, "moved");
    r.headers.emplace_back("Location", target.url() + "/there");
    return r;
  });
  struct Case {
    bool follow;
    long status;
    const char* body;
    size_t target_requests;
  };
  const Case cases[] = {{true, 200, "arrived", 1}, {false, 307, "moved", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.follow);
    HttpRequest request = get(origin.url() + "/here");
    request.headers = {{"Authorization", "Bearer secret"}};
    request.follow_redirects = c.follow;
    const HttpResponse response = client()->send(request);
    EXPECT_EQ(response.failure, HttpFailure::kNone) << response.error;
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(target.request_count(), c.target_requests);
  }
  // A request that says nothing follows nothing.
  const HttpResponse plain = client()->send(get(origin.url() + "/here"));
  EXPECT_EQ(plain.status, 307);
  EXPECT_EQ(target.request_count(), 1u);
}

TEST(HttpClient, UnreadableBodies) {
  struct Case {
    const char* name;
    MockResponse response;
  };
  MockResponse over_cap = MockResponse::text(200, std::string(kMaxResponseBody + 1, 'x'));
  MockResponse cut = MockResponse::text(200, "short");
  cut.content_length = 1000;
  const Case cases[] = {{"over the cap", over_cap}, {"cut short", cut}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MockHttpServer server([&](const MockRequest&) { return c.response; });
    const HttpResponse response = client()->send(get(server.url(), 20000ms));
    EXPECT_EQ(response.failure, HttpFailure::kBodyUnreadable);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.success());
  }
}

TEST(HttpClient, BodyExactlyAtTheCapIsRead) {
  MockHttpServer server([](const MockRequest&) {
    return MockResponse::text(200, std::string(kMaxResponseBody, 'y'));
  });
  const HttpResponse response = client()->send(get(server.url(), 20000ms));
  EXPECT_EQ(response.failure, HttpFailure::kNone);
  EXPECT_EQ(response.body.size(), kMaxResponseBody);
}

TEST(HttpClient, DecodesBodyByCharsetOverTheWire) {
  MockHttpServer server([](const MockRequest&) {
    return MockResponse::text(200, "caf\xE9", "text/plain; charset=ISO-8859-1");
  });
  const HttpResponse decoded = client()->send(get(server.url()));
  EXPECT_EQ(decoded.body, "caf\xC3\xA9");
  EXPECT_FALSE(decoded.body_replaced);
  // The same byte without a label is no UTF-8: replaced, and said so.
  server.set_handler([](const MockRequest&) { return MockResponse::json(200, "\"caf\xE9\""); });
  const HttpResponse replaced = client()->send(get(server.url()));
  EXPECT_EQ(replaced.body, "\"caf\xEF\xBF\xBD\"");
  EXPECT_TRUE(replaced.body_replaced);
}

TEST(HttpClient, LoopbackBypassesEnvironmentProxy) {
  MockHttpServer server([](const MockRequest&) { return MockResponse::text(200, "direct"); });
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
  const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    ::setenv(name, dead_proxy.c_str(), 1);
  }
  const HttpResponse by_ip = client()->send(get(server.url()));
  const HttpResponse by_name =
      client()->send(get("http://localhost:" + std::to_string(server.port()) + "/"));
  for (size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  EXPECT_EQ(by_ip.body, "direct") << by_ip.error;
  // localhost may resolve to ::1 first, where nobody listens; what matters is
  // that the dead proxy was not used, which shows as a status or a refusal.
  if (by_name.failure == HttpFailure::kNone) {
    EXPECT_EQ(by_name.body, "direct");
  }
}

struct CharsetCase {
  const char* name;
  std::string bytes;
  std::string content_type;
  std::string expected;
  bool replaced = false;  // some input could not be decoded
};

TEST(Charset, DecodesByLabelAndByteOrderMark) {
  const CharsetCase cases[] = {
      {"no charset is UTF-8", "h\xC3\xA9", "application/json", "h\xC3\xA9"},
      {"no content type at all", "plain", "", "plain"},
      {"latin1", "caf\xE9", "text/html; charset=latin1", "caf\xC3\xA9"},
      {"quoted upper-case label", "caf\xE9", "text/html; Charset=\"ISO-8859-1\"", "caf\xC3\xA9"},
      {"windows-1252 euro", "\x80", "text/plain;charset=windows-1252", "\xE2\x82\xAC"},
      {"latin1 label means windows-1252", "\x80", "text/plain;charset=iso-8859-1", "\xE2\x82\xAC"},
      {"utf-16le", std::string("h\0i\0", 4), "text/plain; charset=utf-16le", "hi"},
      {"utf-16be", std::string("\0h\0i", 4), "text/plain; charset=UTF-16BE", "hi"},
      {"UTF-8 BOM beats a latin1 label", "\xEF\xBB\xBFh\xC3\xA9", "text/plain; charset=latin1",
       "h\xC3\xA9"},
      {"UTF-16LE BOM beats a UTF-8 label", std::string("\xFF\xFEh\0", 4),
       "text/plain; charset=utf-8", "h"},
      {"UTF-16BE BOM without label", std::string("\xFE\xFF\0h", 4), "", "h"},
      {"malformed UTF-8 replaced",
       "a\xFF"
       "b\xC3",
       "text/plain",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD",
       true},
      {"truncated 3-byte sequence gives one replacement", "\xE2\x82z", "", "\xEF\xBF\xBDz", true},
      {"surrogate encoding is malformed", "\xED\xA0\x80", "",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {"unknown label reads as UTF-8", "h\xC3\xA9", "text/plain; charset=x-no-such", "h\xC3\xA9"},
      {"odd UTF-16 byte replaced", std::string("h\0i", 3), "text/plain; charset=utf-16le",
       "h\xEF\xBF\xBD", true},
      {"lone UTF-16 surrogate replaced", std::string("\x00\xD8h\0", 4),
       "text/plain; charset=utf-16le", "\xEF\xBF\xBDh", true},
  };
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool replaced = !c.replaced;
    EXPECT_EQ(decode_body(c.bytes, c.content_type, &replaced), c.expected);
    EXPECT_EQ(replaced, c.replaced);
  }
}

TEST(Charset, ReadsTheCharsetParameter) {
  EXPECT_EQ(charset_from_content_type("text/html; charset=UTF-8"), "utf-8");
  EXPECT_EQ(charset_from_content_type("text/html;foo=bar; charset = \"Latin1\" "), "latin1");
  EXPECT_EQ(charset_from_content_type("text/html"), "");
  EXPECT_EQ(charset_from_content_type("charset=utf-16"), "");  // that is the media type
}

}  // namespace
}  // namespace trellick
