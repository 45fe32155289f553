// The built trellick-harness over real loopback HTTP.

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "core/credentials/auth_store.h"
#include "core/model/registry_model.h"
#include "core/registry/registry_store.h"
#include "core/util/json.h"
#include "core/util/version.h"
#include "harness/harness_process.h"
#include "support/mock_http_server.h"
#include "support/temp_home.h"

namespace trellick::testing {
namespace {

// A body that does not parse, such as the empty body of a failed request, becomes a default Json,
// and the expectations that follow then fail.
Json answer_of(const HttpResult& result) {
  Result<Json> parsed = parse_json(result.body);
  return parsed ? parsed.value() : Json();
}

std::string login_api_body(const std::string& api_key) {
  return dump_compact(
      Json{{"opts", {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", api_key}}}});
}

TEST(HarnessProcess, ServesCommandsAndStopsCleanly) {
  TempHome home;
  HarnessProcess harness(home.path());
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  // The setup step ran: the accounts directory exists, private.
  EXPECT_EQ(file_mode(home.accounts()), 0700u);

  HttpResult version = harness.invoke("get_app_version");
  EXPECT_EQ(version.status, 200u);
  EXPECT_EQ(version.content_type, "application/json");
  // The version command answers a bare JSON string, so the body is the version in quotes.
  EXPECT_EQ(version.body, "\"" + std::string(kAppVersion) + "\"");

  // Command names are matched case-sensitively: the upper-case spelling gets 400, and the command
  // is named as it was sent.
  HttpResult rejected = harness.invoke("GET_REGISTRY");
  EXPECT_EQ(rejected.status, 400u);
  EXPECT_EQ(rejected.body, R"({"rejected":"Command GET_REGISTRY not found"})");

  HttpResult added = harness.invoke("login_api", login_api_body("sk-one"));
  ASSERT_EQ(added.status, 200u);
  EXPECT_EQ(answer_of(added)["ok"], true) << added.body;
  // Sent with an empty body instead of the default {}; the command must still answer with the
  // registry.
  HttpResult registry = harness.invoke("get_registry", "");
  EXPECT_EQ(answer_of(registry)["data"]["accounts"].size(), 1u);
  // Logging in with an API key also writes auth.json into the Codex home, not only the registry
  // entry.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "auth.json"));

  HttpResult page = harness.request("GET", "/renderer/index.html");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.content_type.rfind("text/html", 0), 0u);

  // SIGTERM must end the harness with exit status 0, not the 143 a death by signal would report.
  EXPECT_EQ(harness.stop(SIGTERM), 0);
}

// A page open in a browser elsewhere (or a name rebound to 127.0.0.1) must
// not be able to drive the harness: it answers only requests addressed to it.
TEST(HarnessProcess, RefusesRequestsNotAddressedToIt) {
  TempHome home;
  HarnessProcess harness(home.path());
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  ASSERT_EQ(answer_of(harness.invoke("login_api", login_api_body("sk-kept")))["ok"], true);
  const Json registry = answer_of(harness.invoke("get_registry"));
  const std::string key = registry["data"]["accounts"][0]["account_key"].get<std::string>();
  // The one Host value the harness answers; it also appears in every refusal body.
  const std::string own = "127.0.0.1:" + std::to_string(harness.port());
  const std::string remove = dump_compact(Json{{"accountKey", key}});

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string target;
  };
  // Each case changes one thing: the host name, the port, a missing port, or an Origin that is not
  // the page's own. The last reads /opened under a foreign Host.
  const Case cases[] = {
      {"rebound host name",
       {{"Host", "attacker.test:" + std::to_string(harness.port())}},
       "/invoke/remove_account"},
      {"host without the port", {{"Host", "127.0.0.1"}}, "/invoke/remove_account"},
      {"another port", {{"Host", "127.0.0.1:1"}}, "/invoke/remove_account"},
      {"localhost is another origin",
       {{"Host", "localhost:" + std::to_string(harness.port())}},
       "/invoke/remove_account"},
      {"a page of another origin", {{"Origin", "https://attacker.test"}}, "/invoke/remove_account"},
      {"an opaque origin", {{"Origin", "null"}}, "/invoke/remove_account"},
      {"reading what was opened", {{"Host", "attacker.test"}}, "/opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the remove_account cases are POSTs. The removal body goes with every case, so a single
    // accepted request would delete the account.
    const std::string method = c.target == "/invoke/remove_account" ? "POST" : "GET";
    const HttpResult refused = harness.request(method, c.target, remove, c.headers);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body,
              R"({"error":"this harness answers only requests for http://)" + own + R"("})");
  }
  // The account is still there after every refused removal.
  EXPECT_EQ(answer_of(harness.invoke("get_registry"))["data"]["accounts"].size(), 1u);

  // The event stream too: a refusal, then the connection ends. (Read on a raw
  // socket with a receive limit: a stream that wrongly opened never ends.)
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket events(io);
  events.connect({boost::asio::ip::make_address("127.0.0.1"), harness.port()});
  timeval timeout{10, 0};
  ::setsockopt(events.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string get =
      "GET /events HTTP/1.1\r\nHost: " + own + "\r\nOrigin: https://attacker.test\r\n\r\n";
  boost::asio::write(events, boost::asio::buffer(get));
  std::string received;
  char buffer[4096];
  boost::system::error_code ec;
  // Reads until any error. The expected one is end of file, showing the harness closed the
  // connection after refusing, rather than the 10-second limit firing.
  while (!ec) {
    const size_t n = events.read_some(boost::asio::buffer(buffer), ec);
    received.append(buffer, n);
  }
  EXPECT_EQ(ec, boost::asio::error::eof) << received;
  // The answer must open with a 403 status line and must not carry the event-stream content type.
  EXPECT_EQ(received.rfind("HTTP/1.1 403 ", 0), 0u) << received;
  EXPECT_EQ(received.find("text/event-stream"), std::string::npos) << received;

  // The page's own origin is served.
  const HttpResult removed =
      harness.request("POST", "/invoke/remove_account", remove, {{"Origin", "http://" + own}});
  EXPECT_EQ(removed.status, 200u);
  EXPECT_EQ(answer_of(removed)["ok"], true) << removed.body;
  EXPECT_EQ(harness.stop(SIGTERM), 0);
}

TEST(HarnessProcess, StreamsRegistryChangedEvents) {
  TempHome home;
  HarnessProcess harness(home.path());
  ASSERT_TRUE(harness.listening()) << harness.first_line();

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket events(io);
  events.connect({boost::asio::ip::make_address("127.0.0.1"), harness.port()});
  timeval timeout{10, 0};
  ::setsockopt(events.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string get =
      "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(harness.port()) + "\r\n\r\n";
  boost::asio::write(events, boost::asio::buffer(get));

  std::string received;
  // Keeps appending to received without consuming it, so each search starts from the beginning of
  // everything read.
  auto read_until = [&](const std::string& needle) {
    char buffer[4096];
    while (received.find(needle) == std::string::npos) {
      boost::system::error_code ec;
      size_t n = events.read_some(boost::asio::buffer(buffer), ec);
      if (ec) return false;
      received.append(buffer, n);
    }
    return true;
  };
  // The ": connected" comment marks the subscription as active; logging in before it could send
  // the event before the stream listens.
  ASSERT_TRUE(read_until(": connected\n\n")) << received;
  EXPECT_NE(received.find("Content-Type: text/event-stream"), std::string::npos) << received;

  ASSERT_EQ(answer_of(harness.invoke("login_api", login_api_body("sk-evt")))["ok"], true);
  ASSERT_TRUE(read_until("event: registry-changed\ndata: ")) << received;
  // Waiting for the closing brace and blank line ensures the whole JSON data line has arrived
  // before it is cut out.
  ASSERT_TRUE(read_until("}\n\n")) << received;
  // 6 is the length of "data: "; the payload runs up to the blank line that ends the event.
  const size_t data = received.find("data: ") + 6;
  const std::string payload = received.substr(data, received.find("\n\n", data) - data);
  Json parsed = parse_json(payload).value();
  EXPECT_EQ(parsed["ok"], true);
  EXPECT_EQ(parsed["data"]["accounts"].size(), 1u);
  // SIGINT must also give a clean exit status of 0.
  EXPECT_EQ(harness.stop(SIGINT), 0);
}

TEST(HarnessProcess, ProbeTimeoutFlagShortensTheLimitAndItsText) {
  // The mock answers 200 but holds the response open, so the probe can only end by its own time
  // limit.
  MockHttpServer silent([](const MockRequest&) {
    MockResponse held = MockResponse::json(200, R"({"output":[]})");
    held.held = true;  // ended when the server stops
    return held;
  });
  TempHome home;
  // A 1200 ms limit, shown as "2s" in the message, so the text rounds up to whole seconds.
  HarnessProcess harness(home.path(), {"--probe-timeout-ms", "1200"});
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  HttpResult answer = harness.invoke(
      "test_api_endpoint",
      dump_compact(Json{{"opts", {{"baseUrl", silent.url() + "/v1"}, {"apiKey", "sk-t"}}}}));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body,
            R"({"code":"unreachable","error":"Cannot reach endpoint: request timed out after )"
            R"(2s","ok":false})");
  // Exactly one request reached the mock: the probe does not retry after timing out.
  EXPECT_EQ(silent.request_count(), 1u);

  // Zero, negative, trailing-garbage and empty values each make the harness exit with status 2
  // without a listening line.
  for (const char* bad : {"0", "-5", "12x", ""}) {
    SCOPED_TRACE(bad);
    HarnessProcess refused(home.path(), {"--probe-timeout-ms", bad});
    EXPECT_FALSE(refused.listening());
    EXPECT_EQ(refused.wait_exit(), 2);
  }
}

TEST(HarnessProcess, FailingSetupEndsWithTheAppsMessage) {
  TempHome home;
  // A Codex home that is a plain file: the accounts directory cannot exist.
  write_bytes(home.path() / "file-home", "x");
  HarnessProcess harness(home.path() / "file-home");
  EXPECT_FALSE(harness.listening());
  // wait_exit comes before read_stderr, so the pipe is at end of file and the read returns. The
  // status must be a real exit, not the -1 of the one-minute limit.
  const int status = harness.wait_exit();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_NE(
      harness.read_stderr().find("Failed to setup app: error encountered during setup hook: "),
      std::string::npos);
}

// Two copies on one Codex home, each adding accounts and switching among
// them at the same time: every added account must survive.
TEST(HarnessProcess, TwoProcessesOnOneHomeLoseNoAccount) {
  TempHome home;
  HarnessProcess first(home.path());
  // Both harnesses start on the same home before either gets a request, so their registry writes
  // interleave.
  HarnessProcess second(home.path());
  ASSERT_TRUE(first.listening()) << first.first_line();
  ASSERT_TRUE(second.listening()) << second.first_line();

  constexpr int kRounds = 12;
  // request and invoke are const, so a const reference is enough. Each thread counts failures in
  // its own int, so no counter is shared.
  auto drive = [&](const HarnessProcess& harness, const std::string& prefix, int* failures) {
    for (int i = 0; i < kRounds; ++i) {
      Json added =
          answer_of(harness.invoke("login_api", login_api_body(prefix + std::to_string(i))));
      if (added["ok"] != true) ++*failures;
      Json registry = answer_of(harness.invoke("get_registry"));
      const Json& accounts = registry["data"]["accounts"];
      if (!accounts.is_array() || accounts.empty()) {
        ++*failures;
        continue;
      }
      // i modulo the current account count can pick an account the other process added, so
      // switches cross between the two processes' accounts.
      const std::string key = accounts[i % accounts.size()]["account_key"];
      Json switched =
          answer_of(harness.invoke("switch_account", dump_compact(Json{{"accountKey", key}})));
      if (switched["ok"] != true) ++*failures;
    }
  };
  int first_failures = 0, second_failures = 0;
  std::thread a([&] { drive(first, "sk-first-", &first_failures); });
  std::thread b([&] { drive(second, "sk-second-", &second_failures); });
  a.join();
  b.join();
  EXPECT_EQ(first_failures, 0);
  EXPECT_EQ(second_failures, 0);

  Result<Registry> saved = load_registry(home.path());
  ASSERT_TRUE(saved.ok());
  // Twelve logins from each of two processes must leave 24 accounts, each with its own auth file.
  EXPECT_EQ(saved->accounts.size(), 2u * kRounds);
  for (const Account& account : saved->accounts) {
    EXPECT_TRUE(std::filesystem::exists(account_auth_path(home.path(), account.account_key)))
        << account.account_key;
  }
  ASSERT_TRUE(saved->active_account_key);
  // auth.json must match the saved copy of the account the registry names active, whichever
  // process switched last.
  EXPECT_EQ(read_bytes(home.path() / "auth.json"),
            read_bytes(account_auth_path(home.path(), *saved->active_account_key)));
  EXPECT_EQ(first.stop(), 0);
  EXPECT_EQ(second.stop(), 0);
}

}  // namespace
}  // namespace trellick::testing
