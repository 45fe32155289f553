// The browser sign-in end to end: the built trellick-harness, a loopback
// OAuth issuer, and a scripted browser that takes the authorize URL from
// /opened and comes back to the callback listener.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/credentials/auth_store.h"
#include "core/http/url_query.h"
#include "core/model/registry_model.h"
#include "core/signin/callback_request.h"
#include "core/signin/login_listener.h"
#include "core/signin/oauth_request.h"
#include "core/signin/signin_fixture.h"
#include "harness/harness_process.h"
#include "support/mock_http_server.h"

namespace trellick::testing {
namespace {

constexpr char kBuiltInClientId[] = "app_EMoamEEZ73f0CkXaXp7hrann";

Json answer_of(const HttpResult& result) {
  Result<Json> parsed = parse_json(result.body);
  return parsed ? parsed.value() : Json();
}

// A connection to the sign-in listener, as the browser opens it: to
// 127.0.0.1, or to [::1] where "localhost" resolves there first.
class BrowserConnection {
 public:
  explicit BrowserConnection(uint16_t port, bool ipv6 = false)
      : fd_(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (ipv6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = in6addr_loopback;
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    timeval timeout{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~BrowserConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Everything the listener writes until it closes the connection.
  std::string response() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string browse(uint16_t port, const std::string& target, bool ipv6 = false) {
  BrowserConnection browser(port, ipv6);
  if (!browser.connected()) return "not connected";
  browser.send("GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
               "\r\nAccept: text/html\r\n\r\n");
  return browser.response();
}

// The URLs handed to the opener, once there are `count` of them.
std::vector<std::string> wait_for_opened(const HarnessProcess& harness, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> urls;
  while (std::chrono::steady_clock::now() < deadline) {
    urls = answer_of(harness.request("GET", "/opened")).get<std::vector<std::string>>();
    if (urls.size() >= count) return urls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the opener got " << urls.size() << " URLs, not " << count;
  return urls;
}

QueryPairs query_of(const std::string& url) {
  Result<UrlParts> parts = parse_url_parts(url);
  return parts && parts->query ? form_urldecode(*parts->query) : QueryPairs{};
}

std::string pair_value(const QueryPairs& pairs, const std::string& key) {
  for (const auto& [name, value] : pairs) {
    if (name == key) return value;
  }
  return "";
}

std::future<HttpResult> start_login(const HarnessProcess& harness) {
  return std::async(std::launch::async, [&harness] { return harness.invoke("login_start"); });
}

// Listens on the port until destroyed and never answers anything.
class DeafListener {
 public:
  explicit DeafListener(uint16_t port) : bound_(bind_login_listener(port)) {}
  bool listening() const { return bound_.bound(); }

 private:
  ListenerBind bound_;
};

// Free on 127.0.0.1 and, where the machine has it, on [::1].
bool port_is_free(uint16_t port) {
  return bind_login_listener(port).bound();
}

// Whether this machine has an IPv6 loopback to hold.
bool has_ipv6_loopback() {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return fd.valid() && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Another local process on [::1]:port, as one waiting for a redirect that
// is not its own would be: it takes the address when it can, and records
// every request that reaches it (answering each with a 404).
class Ipv6Squatter {
 public:
  explicit Ipv6Squatter(uint16_t port) : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error_ = errno;
      return;
    }
    if (::listen(fd_.get(), 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      error_ = errno;
      return;
    }
    listening_ = true;
    thread_ = std::thread([this] { serve(); });
  }
  ~Ipv6Squatter() {
    if (thread_.joinable()) {
      (void)::write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool listening() const { return listening_; }
  int error() const { return error_; }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
  }

 private:
  void serve() {
    while (true) {
      pollfd watched[2] = {{fd_.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 || (watched[1].revents & POLLIN)) return;
      UniqueFd connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) continue;
      char buffer[16384];
      const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        received_.emplace_back(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      }
      const std::string answer =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  UniqueFd fd_;
  int wake_[2] = {-1, -1};
  int error_ = 0;
  bool listening_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

// The issuer's token endpoint; its answer can change between sign-ins.
class MockIssuer {
 public:
  MockIssuer()
      : server_([this](const MockRequest& request) {
          std::lock_guard<std::mutex> hold(mutex_);
          if (request.path != "/oauth/token") return MockResponse::text(404, "no route");
          return answer_;
        }) {}
  std::string url() const { return server_.url(); }
  void answer(MockResponse response) {
    std::lock_guard<std::mutex> hold(mutex_);
    answer_ = std::move(response);
  }
  std::vector<MockRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;
  MockResponse answer_ = MockResponse::text(500, "unset");
  MockHttpServer server_;
};

MockResponse tokens_for(const std::string& user, const std::string& account) {
  return MockResponse::json(200, Json{{"id_token", identity_token(user, account)},
                                      {"access_token", "access-" + account},
                                      {"refresh_token", "refresh-" + account},
                                      {"token_type", "Bearer"}}
                                     .dump());
}

class SignInProcessTest : public ::testing::Test {
 protected:
  // A sign-in that a broken test leaves waiting still ends, in 30 seconds.
  std::vector<std::string> flags(uint16_t port) const {
    return {"--oauth-issuer",     issuer.url(),         "--login-port",
            std::to_string(port), "--login-timeout-ms", "30000"};
  }

  TempHome home;
  MockIssuer issuer;
  const uint16_t port = closed_loopback_port();
};

TEST_F(SignInProcessTest, BrowserComesBackWithACodeAndTheAccountIsActive) {
  HarnessProcess harness(home.path(), flags(port));
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  // A provider account is active, so config.toml holds the managed blocks.
  const std::string provider = dump_compact(
      Json{{"opts", {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "sk-provider"}}}});
  ASSERT_EQ(answer_of(harness.invoke("login_api", provider))["ok"], true);
  ASSERT_NE(read_bytes(home.path() / "config.toml").find("trellick provider"), std::string::npos);
  issuer.answer(tokens_for("user-new", "acct-new"));

  std::future<HttpResult> login = start_login(harness);
  const std::string url = wait_for_opened(harness, 1).at(0);
  ASSERT_EQ(url.rfind(issuer.url() + "/oauth/authorize?", 0), 0u) << url;
  const QueryPairs pairs = query_of(url);
  std::vector<std::string> keys;
  for (const auto& pair : pairs) keys.push_back(pair.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope",
                                            "code_challenge", "code_challenge_method",
                                            "id_token_add_organizations",
                                            "codex_cli_simplified_flow", "state", "originator"}));
  const std::string redirect = "http://localhost:" + std::to_string(port) + "/auth/callback";
  EXPECT_EQ(pair_value(pairs, "response_type"), "code");
  EXPECT_EQ(pair_value(pairs, "client_id"), kBuiltInClientId);
  EXPECT_EQ(pair_value(pairs, "redirect_uri"), redirect);
  EXPECT_EQ(pair_value(pairs, "scope"), kSignInScope);
  EXPECT_EQ(pair_value(pairs, "code_challenge_method"), "S256");
  EXPECT_EQ(pair_value(pairs, "id_token_add_organizations"), "true");
  EXPECT_EQ(pair_value(pairs, "codex_cli_simplified_flow"), "true");
  EXPECT_EQ(pair_value(pairs, "originator"), "codex_cli_rs");
  const std::string state = pair_value(pairs, "state");
  EXPECT_EQ(state.size(), 43u);

  // A connection that sends nothing is answered after its five seconds, and
  // the sign-in keeps waiting; so it does after a request for another path.
  BrowserConnection silent(port);
  EXPECT_EQ(silent.response(),
            http_response_bytes(kHttpBadRequest, kTextPlain, "Login callback timed out."));
  EXPECT_EQ(browse(port, "/favicon.ico"),
            http_response_bytes(kHttpNotFound, kTextPlain, "Not found."));
  BrowserConnection callback(port);
  callback.send("GET /auth/callback?code=code-123&state=" + state +
                " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(callback.response(), http_response_bytes(kHttpOk, kTextHtml, sign_in_success_page()));

  const Json answer = answer_of(login.get());
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const std::string key = "user-new::acct-new";
  EXPECT_EQ(answer["registry"]["data"]["active_account_key"], key);
  EXPECT_EQ(read_bytes(home.path() / "auth.json"), read_bytes(account_auth_path(home.path(), key)));
  EXPECT_EQ(read_bytes(home.path() / "config.toml").find("trellick provider"), std::string::npos);

  // The exchange: its pairs in order, the verifier behind the challenge.
  ASSERT_EQ(issuer.requests().size(), 1u);
  const QueryPairs exchange = form_urldecode(issuer.requests()[0].body);
  keys.clear();
  for (const auto& pair : exchange) keys.push_back(pair.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id",
                                            "code_verifier"}));
  EXPECT_EQ(pair_value(exchange, "grant_type"), "authorization_code");
  EXPECT_EQ(pair_value(exchange, "code"), "code-123");
  EXPECT_EQ(pair_value(exchange, "redirect_uri"), redirect);
  EXPECT_EQ(pair_value(exchange, "client_id"), kBuiltInClientId);
  const std::string verifier = pair_value(exchange, "code_verifier");
  EXPECT_EQ(verifier.size(), 86u);
  EXPECT_EQ(pkce_code_challenge(verifier), pair_value(pairs, "code_challenge"));

  // The listener closed those connections first, so they linger on the
  // port; the next sign-in binds it all the same.
  std::future<HttpResult> again = start_login(harness);
  wait_for_opened(harness, 2);
  EXPECT_EQ(answer_of(harness.invoke("login_cancel")), Json({{"ok", true}}));
  EXPECT_EQ(answer_of(again.get()), Json({{"cancelled", true}, {"ok", false}}));
  EXPECT_EQ(harness.stop(), 0);
}

TEST_F(SignInProcessTest, SecondStartIsRefusedWhileOneWaitsAndCancelEndsIt) {
  HarnessProcess harness(home.path(), flags(port));
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  std::future<HttpResult> first = start_login(harness);
  wait_for_opened(harness, 1);

  EXPECT_EQ(answer_of(harness.invoke("login_start")),
            Json({{"error", "A login is already in progress."}, {"ok", false}}));
  EXPECT_EQ(wait_for_opened(harness, 1).size(), 1u);  // the first one still waits alone
  EXPECT_FALSE(port_is_free(port));

  EXPECT_EQ(answer_of(harness.invoke("login_cancel")), Json({{"ok", true}}));
  EXPECT_EQ(answer_of(first.get()), Json({{"cancelled", true}, {"ok", false}}));
  EXPECT_EQ(answer_of(harness.invoke("login_cancel")), Json({{"ok", false}}));
  EXPECT_TRUE(port_is_free(port));
  EXPECT_TRUE(issuer.requests().empty());
}

TEST_F(SignInProcessTest, WaitEndsAtTheDeadline) {
  std::vector<std::string> args = flags(port);
  args.insert(args.end(), {"--login-timeout-ms", "300"});
  HarnessProcess harness(home.path(), args);
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  EXPECT_EQ(answer_of(harness.invoke("login_start")),
            Json({{"error", "Sign-in timed out after 10 minutes."}, {"ok", false}}));
  EXPECT_EQ(wait_for_opened(harness, 1).size(), 1u);
  EXPECT_EQ(answer_of(harness.invoke("login_cancel")), Json({{"ok", false}}));
  EXPECT_TRUE(port_is_free(port));
}

TEST_F(SignInProcessTest, StoppingTheProgramEndsASignInThatWaitsForTheBrowser) {
  std::vector<std::string> args = flags(port);
  args.insert(args.end(), {"--login-timeout-ms", "600000"});  // the built-in ten minutes
  HarnessProcess harness(home.path(), args);
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  std::future<HttpResult> waiting = start_login(harness);
  wait_for_opened(harness, 1);
  // The waiting task is woken and joined: the process ends cleanly, long
  // before the wait would, and gives the port back.
  const int status = harness.stop(SIGTERM);
  if (status == -1) harness.stop(SIGKILL);  // so that a failure here cannot hang the test
  EXPECT_EQ(status, 0);
  waiting.wait();
  EXPECT_TRUE(port_is_free(port));
}

TEST_F(SignInProcessTest, SecondProcessTakesThePortOverWithoutAProxy) {
  TempHome other_home;
  HarnessProcess first(home.path(), flags(port));
  ASSERT_TRUE(first.listening()) << first.first_line();
  // Every proxy variable points at a recorder: the takeover's "/cancel" to
  // the loopback listener must not go through it.
  MockHttpServer proxy([](const MockRequest&) { return MockResponse::text(502, "proxied"); });
  const char* proxy_vars[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : proxy_vars) ::setenv(name, proxy.url().c_str(), 1);
  HarnessProcess second(other_home.path(), flags(port));
  for (const char* name : proxy_vars) ::unsetenv(name);
  ASSERT_TRUE(second.listening()) << second.first_line();

  std::future<HttpResult> first_login = start_login(first);
  wait_for_opened(first, 1);
  std::future<HttpResult> second_login = start_login(second);
  EXPECT_EQ(answer_of(first_login.get()), Json({{"cancelled", true}, {"ok", false}}));

  issuer.answer(tokens_for("user-two", "acct-two"));
  const std::string state = pair_value(query_of(wait_for_opened(second, 1).at(0)), "state");
  // Once its page is open the second holds both addresses, as the first did.
  if (has_ipv6_loopback()) {
    EXPECT_FALSE(Ipv6Squatter(port).listening());
  }
  EXPECT_EQ(browse(port, "/auth/callback?code=c2&state=" + state),
            http_response_bytes(kHttpOk, kTextHtml, sign_in_success_page()));
  const Json answer = answer_of(second_login.get());
  EXPECT_EQ(answer["registry"]["data"]["active_account_key"], "user-two::acct-two") << answer;
  EXPECT_TRUE(port_is_free(port));
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "auth.json"));
}

TEST_F(SignInProcessTest, PortHeldBySomethingThatIgnoresCancelIsReported) {
  DeafListener deaf(port);
  ASSERT_TRUE(deaf.listening());
  HarnessProcess harness(home.path(), flags(port));
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  const Json in_use = {{"error", "Port " + std::to_string(port) +
                                     " is in use by another login flow. Close it and try again."},
                       {"ok", false}};
  EXPECT_EQ(answer_of(harness.invoke("login_start")), in_use);
  // The slot is empty again: no cancel to send, and a new start tries again.
  EXPECT_EQ(answer_of(harness.invoke("login_cancel")), Json({{"ok", false}}));
  EXPECT_EQ(answer_of(harness.invoke("login_start")), in_use);
  EXPECT_TRUE(answer_of(harness.request("GET", "/opened")).empty());
}

TEST_F(SignInProcessTest, FailedExchangesAndCallbacksEndTheSignInWithTheirText) {
  HarnessProcess harness(home.path(), flags(port));
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  MockResponse challenged = MockResponse::text(503, "<html>Just a moment…</html>", "text/html");
  challenged.headers = {{"cf-mitigated", "challenge"}};
  MockResponse dropped;
  dropped.drop = true;
  MockResponse nameless = MockResponse::json(
      200, Json{{"id_token", make_jwt({{"sub", "x"}})}, {"access_token", "a"}}.dump());
  const std::string proxy_hint =
      " The app could not reach 127.0.0.1 through your network proxy. Ensure system proxy "
      "settings allow this domain.";
  struct Case {
    const char* name;
    MockResponse issuer;
    std::string query;  // "{state}" stands for the sign-in's state
    std::string error;  // the answer's text; a prefix when it ends in "…"
    std::string page;   // what the browser receives
    size_t exchanges;
  };
  const std::string fail = "<h2>Sign-in failed</h2><p>";
  const Case cases[] = {
      {"issuer refuses the code",
       MockResponse::json(400, R"({"error":"invalid_grant","error_description":"Code <expired>"})"),
       "code=c&state={state}", "Token exchange failed (HTTP 400): Code <expired>",
       http_response_bytes(kHttpServerError, kTextHtml,
                           fail + "Token exchange failed (HTTP 400): Code &lt;expired&gt;</p>"),
       1},
      {"forbidden through a proxy", MockResponse::json(403, R"({"error":"access_denied"})"),
       "code=c&state={state}", "Token exchange failed (HTTP 403): access_denied" + proxy_hint,
       http_response_bytes(
           kHttpServerError, kTextHtml,
           fail + "Token exchange failed (HTTP 403): access_denied" + proxy_hint + "</p>"),
       1},
      {"challenged by Cloudflare", challenged, "code=c&state={state}",
       "Token exchange failed (HTTP 503) Cloudflare blocked the token request. Check VPN/proxy "
       "settings for 127.0.0.1.",
       http_response_bytes(kHttpServerError, kTextHtml,
                           fail + "Token exchange failed (HTTP 503) Cloudflare blocked the token "
                                  "request. Check VPN/proxy settings for 127.0.0.1.</p>"),
       1},
      {"success without an id token", MockResponse::json(200, R"({"access_token":"a"})"),
       "code=c&state={state}", "Token exchange response was missing tokens.",
       http_response_bytes(kHttpServerError, kTextHtml,
                           fail + "Token exchange response was missing tokens.</p>"),
       1},
      {"issuer hangs up", dropped, "code=c&state={state}", "Token exchange transport failed: …", "",
       1},
      {"identity token without account details", nameless, "code=c&state={state}",
       "Sign-in completed but the returned identity token was missing account details.",
       http_response_bytes(kHttpServerError, kTextHtml,
                           fail + "Sign-in completed but the returned identity token was missing "
                                  "account details.</p>"),
       1},
      {"the user declined", tokens_for("u", "a"), "error=access_denied&state={state}",
       "Sign-in failed: access_denied",
       http_response_bytes(kHttpBadRequest, kTextHtml, fail + "access_denied</p>"), 0},
  };
  size_t opened = 0;
  size_t exchanges = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    issuer.answer(c.issuer);
    std::future<HttpResult> login = start_login(harness);
    const std::string state =
        pair_value(query_of(wait_for_opened(harness, ++opened).back()), "state");
    std::string query = c.query;
    query.replace(query.find("{state}"), 7, state);
    const std::string page = browse(port, "/auth/callback?" + query);
    const Json answer = answer_of(login.get());
    EXPECT_EQ(answer["ok"], false);
    const std::string error = answer.value("error", "");
    if (c.error.size() >= 3 && c.error.compare(c.error.size() - 3, 3, "…") == 0) {
      const std::string prefix = c.error.substr(0, c.error.size() - 3);
      EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
      EXPECT_GT(error.size(), prefix.size());
      EXPECT_NE(page.find(fail + prefix), std::string::npos) << page;
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(page, c.page);
    }
    exchanges += c.exchanges;
    EXPECT_EQ(issuer.requests().size(), exchanges);
  }
  // Nothing was stored by any of them.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "auth.json"));
}

// A leftover tab reloading an old callback, or any page that links to the
// listener, must not end a sign-in: each is answered with its page, and the
// browser's real callback still signs in.
TEST_F(SignInProcessTest, StrayCallbacksAreAnsweredAndTheRealOneStillSignsIn) {
  HarnessProcess harness(home.path(), flags(port));
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  issuer.answer(tokens_for("user-real", "acct-real"));
  std::future<HttpResult> login = start_login(harness);
  const std::string state = pair_value(query_of(wait_for_opened(harness, 1).at(0)), "state");
  const std::string mismatch =
      http_response_bytes(kHttpBadRequest, kTextHtml,
                          "<h2>State mismatch</h2><p>Restart the sign-in from Trellick.</p>");
  struct Case {
    const char* name;
    std::string target;
  };
  const Case cases[] = {
      {"another sign-in's state with a code", "/auth/callback?code=c&state=not-" + state},
      {"a code without a state", "/auth/callback?code=c"},
      {"the state with one character more", "/auth/callback?code=c&state=" + state + "x"},
      {"the state given twice, the last one wrong",
       "/auth/callback?state=" + state + "&code=c&state=wrong"},
      {"another sign-in's refusal", "/auth/callback?error=access_denied&state=wrong"},
      {"nothing at all", "/auth/callback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(browse(port, c.target), mismatch);
  }
  EXPECT_TRUE(issuer.requests().empty());  // nothing was exchanged for them

  EXPECT_EQ(browse(port, "/auth/callback?code=real&state=" + state),
            http_response_bytes(kHttpOk, kTextHtml, sign_in_success_page()));
  const Json answer = answer_of(login.get());
  EXPECT_EQ(answer["registry"]["data"]["active_account_key"], "user-real::acct-real") << answer;
  ASSERT_EQ(issuer.requests().size(), 1u);
  EXPECT_EQ(pair_value(form_urldecode(issuer.requests()[0].body), "code"), "real");
  EXPECT_TRUE(port_is_free(port));
}

// With no browser on the machine the sign-in is not over: the page is sent
// the address to open elsewhere, and the callback from there signs in.
TEST_F(SignInProcessTest, WithoutABrowserThePageGetsTheAddressAndTheSignInWaits) {
  std::vector<std::string> args = flags(port);
  args.push_back("--opener-fails");
  HarnessProcess harness(home.path(), args);
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  EventStream events(harness.port());
  ASSERT_TRUE(events.connected());
  issuer.answer(tokens_for("user-far", "acct-far"));

  std::future<HttpResult> login = start_login(harness);
  const std::optional<std::string> sent = events.next("login-url");
  ASSERT_TRUE(sent);
  const Json payload = parse_json(*sent).value();
  const std::string url = wait_for_opened(harness, 1).at(0);
  EXPECT_EQ(payload, Json({{"url", url}}));
  EXPECT_EQ(url.rfind(issuer.url() + "/oauth/authorize?", 0), 0u) << url;
  EXPECT_EQ(login.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  const std::string state = pair_value(query_of(url), "state");
  EXPECT_EQ(browse(port, "/auth/callback?code=far&state=" + state),
            http_response_bytes(kHttpOk, kTextHtml, sign_in_success_page()));
  const Json answer = answer_of(login.get());
  EXPECT_EQ(answer["registry"]["data"]["active_account_key"], "user-far::acct-far") << answer;

  // And a second one can be cancelled as usual.
  std::future<HttpResult> again = start_login(harness);
  ASSERT_TRUE(events.next("login-url"));
  EXPECT_EQ(answer_of(harness.invoke("login_cancel")), Json({{"ok", true}}));
  EXPECT_EQ(answer_of(again.get()), Json({{"cancelled", true}, {"ok", false}}));
  EXPECT_TRUE(port_is_free(port));
}

// Sixteen connections that never send a byte, their limit far away: the
// real callback is read and answered all the same, and the sign-in ends
// before any of them was answered (they are closed unanswered then).
TEST_F(SignInProcessTest, IdleConnectionsDoNotHoldTheRealCallbackBack) {
  std::vector<std::string> args = flags(port);
  args.insert(args.end(), {"--login-read-timeout-ms", "600000"});
  HarnessProcess harness(home.path(), args);
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  issuer.answer(tokens_for("user-busy", "acct-busy"));
  std::future<HttpResult> login = start_login(harness);
  const std::string state = pair_value(query_of(wait_for_opened(harness, 1).at(0)), "state");

  std::vector<std::unique_ptr<BrowserConnection>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<BrowserConnection>(port, i % 2 == 1 && has_ipv6_loopback()));
    ASSERT_TRUE(idle.back()->connected());
  }
  EXPECT_EQ(browse(port, "/auth/callback?code=busy&state=" + state),
            http_response_bytes(kHttpOk, kTextHtml, sign_in_success_page()));
  const Json answer = answer_of(login.get());
  EXPECT_EQ(answer["registry"]["data"]["active_account_key"], "user-busy::acct-busy") << answer;
  for (const auto& connection : idle) EXPECT_EQ(connection->response(), "");
  EXPECT_TRUE(port_is_free(port));
}

// Idle connections opened at once, as a local process flooding the port
// opens them, on both loopback addresses where the machine has both. The
// listener pushes out the ones it no longer keeps with its timed-out
// answer, which is how the test knows they were all taken in.
class IdleFlood {
 public:
  IdleFlood(uint16_t port, size_t count) {
    const bool ipv6 = has_ipv6_loopback();
    for (size_t i = 0; i < count; ++i) {
      const bool v6 = ipv6 && i % 2 == 1;
      UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      int rc;
      if (v6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      }
      EXPECT_TRUE(rc == 0 || errno == EINPROGRESS) << errno;
      open_.push_back(std::move(fd));
    }
  }

  // Waits until `count` of the connections, counted over every flood, have
  // been pushed out with the timed-out answer; false if the listener gives
  // up on them any other way, or (a test that has gone wrong) after a minute.
  static bool pushed_out(std::vector<IdleFlood*> floods, size_t count) {
    const std::string expected =
        http_response_bytes(kHttpBadRequest, kTextPlain, "Login callback timed out.");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (true) {
      size_t answered = 0;
      std::vector<pollfd> fds;
      std::vector<std::pair<IdleFlood*, size_t>> owners;
      for (IdleFlood* flood : floods) {
        answered += flood->answered_;
        for (size_t i = 0; i < flood->open_.size(); ++i) {
          if (!flood->open_[i].valid()) continue;
          fds.push_back(pollfd{flood->open_[i].get(), POLLIN, 0});
          owners.emplace_back(flood, i);
        }
      }
      if (answered >= count) return answered == count;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0 ||
          ::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) {
        return false;
      }
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto [flood, index] = owners[i];
        // The answer is small and comes whole before the close.
        char buffer[512];
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0 || std::string(buffer, static_cast<size_t>(n)) != expected) return false;
        flood->open_[index] = UniqueFd();
        ++flood->answered_;
      }
    }
  }

 private:
  std::vector<UniqueFd> open_;
  size_t answered_ = 0;
};

// A local process floods the port with idle connections, before and after
// the browser's callback connects: the listener takes them all in, pushes
// out the ones silent longest, and reads the callback, which begins to
// speak late and sends its request in two pieces, to its end.
TEST_F(SignInProcessTest, AFloodOfIdleConnectionsDoesNotPushTheRealCallbackOut) {
  constexpr size_t kKept = 32;  // the listener's cap on open connections
  std::vector<std::string> args = flags(port);
  // No connection's own limit runs out during the test: only the flood
  // pushes connections out.
  args.insert(args.end(), {"--login-read-timeout-ms", "600000"});
  HarnessProcess harness(home.path(), args);
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  issuer.answer(tokens_for("user-flood", "acct-flood"));
  std::future<HttpResult> login = start_login(harness);
  const std::string state = pair_value(query_of(wait_for_opened(harness, 1).at(0)), "state");

  IdleFlood first(port, 600);
  ASSERT_TRUE(IdleFlood::pushed_out({&first}, 600 - kKept));
  BrowserConnection callback(port);
  ASSERT_TRUE(callback.connected());
  // Taken in once it pushed the oldest idle one out.
  ASSERT_TRUE(IdleFlood::pushed_out({&first}, 600 - kKept + 1));
  // Fewer newcomers than older idle ones: the callback, still silent, stays.
  IdleFlood second(port, 16);
  ASSERT_TRUE(IdleFlood::pushed_out({&first, &second}, 600 - kKept + 1 + 16));
  // Once it has sent anything, no number of idle newcomers pushes it out.
  callback.send("GET /auth/callback?code=flood");
  IdleFlood third(port, 3 * kKept);
  ASSERT_TRUE(IdleFlood::pushed_out({&first, &second, &third}, 600 - kKept + 1 + 16 + 3 * kKept));
  callback.send("&state=" + state + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(callback.response(), http_response_bytes(kHttpOk, kTextHtml, sign_in_success_page()));

  const Json answer = answer_of(login.get());
  EXPECT_EQ(answer["registry"]["data"]["active_account_key"], "user-flood::acct-flood") << answer;
  ASSERT_EQ(issuer.requests().size(), 1u);
  EXPECT_EQ(pair_value(form_urldecode(issuer.requests()[0].body), "code"), "flood");
  EXPECT_TRUE(port_is_free(port));
}

// The redirect names "localhost", which browsers try as [::1] first: while
// a sign-in waits nobody else may hold [::1] on its port, and a process that
// held it before keeps the sign-in from starting instead of hearing it.
TEST_F(SignInProcessTest, TheIpv6LoopbackIsHeldWhileASignInWaitsAndGivenUpAfter) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  HarnessProcess harness(home.path(), flags(port));
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  issuer.answer(tokens_for("user-six", "acct-six"));

  {
    SCOPED_TRACE("beside a waiting sign-in");
    std::future<HttpResult> login = start_login(harness);
    const std::string state = pair_value(query_of(wait_for_opened(harness, 1).at(0)), "state");
    Ipv6Squatter squatter(port);
    EXPECT_FALSE(squatter.listening());
    EXPECT_EQ(squatter.error(), EADDRINUSE);
    // The browser that goes to [::1] reaches the sign-in itself.
    EXPECT_EQ(browse(port, "/auth/callback?code=six&state=" + state, /*ipv6=*/true),
              http_response_bytes(kHttpOk, kTextHtml, sign_in_success_page()));
    EXPECT_EQ(answer_of(login.get())["registry"]["data"]["active_account_key"],
              "user-six::acct-six");
    EXPECT_TRUE(port_is_free(port));
  }
  {
    SCOPED_TRACE("held before the sign-in starts");
    Ipv6Squatter squatter(port);
    ASSERT_TRUE(squatter.listening()) << squatter.error();
    EXPECT_EQ(answer_of(harness.invoke("login_start")),
              Json({{"error", "Port " + std::to_string(port) +
                                  " is in use by another login flow. Close it and try again."},
                    {"ok", false}}));
    // No sign-in page was opened, so no state exists for the squatter to
    // hear; all it got was the request to give the port up.
    EXPECT_EQ(wait_for_opened(harness, 1).size(), 1u);
    for (const std::string& request : squatter.received()) {
      EXPECT_EQ(request.rfind("GET /cancel ", 0), 0u) << request;
    }
    EXPECT_TRUE(bind_login_listener(port).ipv6_in_use);
  }
  EXPECT_TRUE(port_is_free(port));
  EXPECT_EQ(issuer.requests().size(), 1u);
}

}  // namespace
}  // namespace trellick::testing
