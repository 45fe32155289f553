// The harness's request handling, driven directly without sockets.

#include "harness/harness_routes.h"

#include <gtest/gtest.h>

#include <future>

#include "app_context/app_context.h"
#include "core/app/registry_watcher.h"
#include "core/util/version.h"
#include "support/mock_http_server.h"
#include "support/temp_home.h"

namespace trellick::testing {
namespace {

namespace http = boost::beast::http;
using harness::Request;
using harness::Response;

// Each test gets a fresh temporary home and its own AppState. Members are built in declaration
// order, so the state, sync runner, scripted dialogs and recording opener all exist before routes
// is built from them.
class HarnessRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // State is pointed at this test's home and at the same ScriptedDialogs and RecordingOpener the
    // test holds, so whatever a request queues or records can be inspected through dialogs and
    // opener.
    state.codex_home = home.path();
    state.opener = opener;
    state.dialogs = dialogs;
    // login_start below answers at once (timed out) on a port of its own.
    state.settings.login_port = closed_loopback_port();
    // With a 1 ms timeout on a closed port, the login_start case in the invoke test answers well
    // within the 20 s that send waits.
    state.settings.login_timeout = std::chrono::milliseconds(1);
  }

  // Drives handle_request the way a connection would. The content type is set only when non-empty,
  // so the asset tests pass "" to send none. prepare_payload sets Content-Length from the body.
  Response send(http::verb method, const std::string& target, const std::string& body = "",
                const std::string& content_type = "application/json") {
    // 11 is HTTP/1.1 in Beast's version encoding.
    Request request{method, target, 11};
    if (!content_type.empty()) request.set(http::field::content_type, content_type);
    request.body() = body;
    request.prepare_payload();
    // The answer arrives through a callback that may run after this call returns. The promise is
    // shared so it stays alive for as long as the callback holds it.
    auto promise = std::make_shared<std::promise<Response>>();
    auto future = promise->get_future();
    harness::handle_request(routes, request,
                            [promise](Response response) { promise->set_value(response); });
    // A timeout only marks the test failed; the following get() still blocks until some answer is
    // set.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  // Gives "" for an absent field, so a missing Content-Type fails the equality checks instead of
  // throwing.
  static std::string header(const Response& response, http::field field) {
    auto it = response.find(field);
    return it == response.end() ? std::string() : std::string(it->value());
  }

  TempHome home;
  AppState state;
  std::shared_ptr<harness::ScriptedDialogs> dialogs = std::make_shared<harness::ScriptedDialogs>();
  std::shared_ptr<harness::RecordingOpener> opener = std::make_shared<harness::RecordingOpener>();
  harness::SyncRunner sync;
  harness::Harness routes{state, sync, *dialogs, *opener};
};

// Each case posts to /invoke/<command> and checks the status and the exact body. An empty answer
// means the body only has to parse as JSON. An empty or whitespace body is accepted for an
// argument-less command. A missing key, a wrong type or a non-JSON payload is rejected with 400.
// Command names are case-sensitive. Arguments that reach the command give 200 even when the
// command itself answers ok:false. A query string after the command name is tolerated.
TEST_F(HarnessRoutesTest, InvokeAnswersWhatThePagesPromiseGets) {
  struct Case {
    std::string target, body, content_type;
    unsigned status;
    std::string answer;
  };
  // The version is expected as a JSON string literal, hence the surrounding quotes.
  const std::string version = "\"" + std::string(kAppVersion) + "\"";
  const Case cases[] = {
      {"/invoke/get_app_version", "", "", 200, version},
      {"/invoke/get_app_version", "  \n", "application/json", 200, version},
      {"/invoke/switch_account", "{}", "application/json", 400,
       R"({"rejected":"invalid args `accountKey` for command `switch_account`: command switch_account missing required key accountKey"})"},
      {"/invoke/switch_account", R"({"accountKey":5})", "application/json", 400,
       R"({"rejected":"invalid args `accountKey` for command `switch_account`: invalid type: integer `5`, expected a string"})"},
      {"/invoke/switch_account", "raw", "application/octet-stream", 400,
       R"({"rejected":"invalid args `accountKey` for command `switch_account`: command switch_account expected a value for key accountKey but the IPC call used a bytes payload"})"},
      {"/invoke/Switch_Account", "{}", "application/json", 400,
       R"({"rejected":"Command Switch_Account not found"})"},
      {"/invoke/switch_account", R"({"accountKey":"nobody"})", "application/json", 200,
       R"({"error":"Account not found in registry.","ok":false})"},
      {"/invoke/login_start?x=1", "", "", 200, ""},  // any answer; checked for being JSON below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    Response response = send(http::verb::post, c.target, c.body, c.content_type);
    EXPECT_EQ(response.result_int(), c.status);
    // Every answer is JSON, the 400 rejections included.
    EXPECT_EQ(header(response, http::field::content_type), "application/json");
    if (!c.answer.empty()) {
      EXPECT_EQ(response.body(), c.answer);
    } else {
      EXPECT_TRUE(parse_json(response.body()).ok()) << response.body();
    }
  }
  // send's default content type is application/json, so "{oops" arrives as unparsable JSON and is
  // rejected before the command runs.
  Response bad = send(http::verb::post, "/invoke/get_registry", "{oops");
  EXPECT_EQ(bad.result_int(), 400u);
  EXPECT_NE(bad.body().find("\"rejected\""), std::string::npos);
}

TEST_F(HarnessRoutesTest, DialogAnswersAreQueuedAndRequestsListed) {
  // A {"path"} answer queues that path and {"cancel":true} queues a dismissal; a body with neither
  // is refused with 400.
  EXPECT_EQ(send(http::verb::post, "/dialogs", R"({"path":"/tmp/a.json"})").result_int(), 204u);
  EXPECT_EQ(send(http::verb::post, "/dialogs", R"({"cancel":true})").result_int(), 204u);
  EXPECT_EQ(send(http::verb::post, "/dialogs", R"({"what":1})").result_int(), 400u);

  // Queued answers are taken first in, first out. The save pick gets /tmp/a.json, the first open
  // gets the queued cancel, and the second open finds the queue empty. All three calls are
  // recorded, which is why three requests are listed below in call order.
  DialogRequest save{
      DialogRequest::Kind::kSave, "Export", "trellick-accounts.json", {{"JSON", {"json"}}}};
  DialogRequest open{DialogRequest::Kind::kOpen, "Import", std::nullopt, {{"JSON", {"json"}}}};
  EXPECT_EQ(dialogs->pick_file(save), "/tmp/a.json");
  EXPECT_EQ(dialogs->pick_file(open), std::nullopt);
  EXPECT_EQ(dialogs->pick_file(open), std::nullopt);  // nothing queued: dismissed

  Response listed = send(http::verb::get, "/dialogs/requests");
  EXPECT_EQ(listed.result_int(), 200u);
  Json requests = parse_json(listed.body()).value();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0],
            Json({{"kind", "save"},
                  {"title", "Export"},
                  {"defaultName", "trellick-accounts.json"},
                  {"filters", Json::array({{{"name", "JSON"}, {"extensions", {"json"}}}})}}));
  EXPECT_EQ(requests[1]["kind"], "open");
  // An open request built with no default name lists it as null rather than leaving the key out.
  EXPECT_TRUE(requests[1]["defaultName"].is_null());
}

// Of the two URLs, only the https one reaches the opener, with its scheme lowercased. The file:
// URL is never handed to the opener. The invoke answers themselves are not checked here.
TEST_F(HarnessRoutesTest, OpenedListsWhatTheOpenerGot) {
  EXPECT_EQ(send(http::verb::get, "/opened").body(), "[]");
  send(http::verb::post, "/invoke/open_announcement_url", R"({"url":"HTTPS://example.com/x"})");
  send(http::verb::post, "/invoke/open_announcement_url", R"({"url":"file:///etc/passwd"})");
  EXPECT_EQ(send(http::verb::get, "/opened").body(), R"(["https://example.com/x"])");
}

TEST_F(HarnessRoutesTest, ServesPackedAssetsWithTheirPolicy) {
  for (const char* path : {"/renderer/index.html", "/build/icon.svg"}) {
    SCOPED_TRACE(path);
    std::optional<ServedAsset> asset = serve_packed_asset(path);
    ASSERT_TRUE(asset);
    // No content type is sent for a GET.
    Response response = send(http::verb::get, path, "", "");
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response.body(), asset->body);
    EXPECT_EQ(header(response, http::field::content_type), asset->content_type);
    // Each served asset carries the same Content-Security-Policy as content_security_policy()
    // returns.
    EXPECT_EQ(std::string(response["Content-Security-Policy"]), content_security_policy());
  }
  // Unknown packed paths, paths outside the packed tree, and a GET on an /invoke route all give
  // 404.
  EXPECT_EQ(send(http::verb::get, "/renderer/missing.js", "", "").result_int(), 404u);
  EXPECT_EQ(send(http::verb::get, "/etc/passwd", "", "").result_int(), 404u);
  EXPECT_EQ(send(http::verb::get, "/invoke/get_registry", "", "").result_int(), 404u);
}

TEST(HarnessOwnRequests, HostAndOriginMustNameTheHarness) {
  struct Case {
    const char* name;
    std::vector<std::pair<http::field, std::string>> headers;
    bool own;
  };
  const Case cases[] = {
      {"own host", {{http::field::host, "127.0.0.1:4321"}}, true},
      {"own host and origin",
       {{http::field::host, "127.0.0.1:4321"}, {http::field::origin, "http://127.0.0.1:4321"}},
       true},
      {"no host", {}, false},
      {"rebound name", {{http::field::host, "attacker.test:4321"}}, false},
      {"port missing", {{http::field::host, "127.0.0.1"}}, false},
      {"port differs", {{http::field::host, "127.0.0.1:43210"}}, false},
      {"foreign origin",
       {{http::field::host, "127.0.0.1:4321"}, {http::field::origin, "https://attacker.test"}},
       false},
      {"origin of another port",
       {{http::field::host, "127.0.0.1:4321"}, {http::field::origin, "http://127.0.0.1:9"}},
       false},
      {"second host header",
       {{http::field::host, "127.0.0.1:4321"}, {http::field::host, "attacker.test"}},
       false},
      {"second origin header",
       {{http::field::host, "127.0.0.1:4321"},
        {http::field::origin, "http://127.0.0.1:4321"},
        {http::field::origin, "null"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request{http::verb::post, "/invoke/remove_account", 11};
    // insert appends rather than replaces, so the duplicate-header cases really carry two fields.
    for (const auto& [field, value] : c.headers) request.insert(field, value);
    EXPECT_EQ(harness::is_own_request(request, 4321), c.own);
  }
}

// subscribe returns an id for unsubscribe. emit formats one block "event: <name>\ndata: <compact
// JSON>\n\n", with keys in sorted order (b,a becomes a,b) and é kept unescaped. The block goes to
// every current subscriber. After unsubscribe(a), only the second callback sees the second event,
// so first holds 1 block and second holds 2.
TEST(HarnessEvents, HubFansOutServerSentEvents) {
  harness::EventHub hub;
  std::vector<std::string> first, second;
  const uint64_t a = hub.subscribe([&](const std::string& block) { first.push_back(block); });
  hub.subscribe([&](const std::string& block) { second.push_back(block); });
  hub.emit("registry-changed", Json{{"ok", true}, {"data", {{"b", 1}, {"a", "é"}}}});
  hub.unsubscribe(a);
  hub.emit("registry-changed", Json{{"ok", false}, {"error", "x"}});
  const std::string block =
      "event: registry-changed\ndata: {\"data\":{\"a\":\"é\",\"b\":1},\"ok\":true}\n\n";
  EXPECT_EQ(first, std::vector<std::string>({block}));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], block);
  EXPECT_EQ(second[1], "event: registry-changed\ndata: {\"error\":\"x\",\"ok\":false}\n\n");
}

}  // namespace
}  // namespace trellick::testing
