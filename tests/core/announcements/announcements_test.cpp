/*
 * Tests the announcement fetch against a local mock HTTP server: the query it appends to the
 * endpoint, how it clamps the returned lifetime, how failed or unusable replies become answers,
 * that redirects are not followed, how the locale is cut from command options, and that the
 * command takes its endpoint from settings. The fixture keeps one shared HTTP client and a server
 * whose reply each test sets with answer(). A mutex guards that reply because the server's handler
 * reads it while the test may change it. fetch() fills an AnnouncementRequest and returns the JSON
 * answer from get_announcements.
 */
#include "core/announcements/announcements.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/app/registry_watcher.h"
#include "core/commands/command_handlers.h"
#include "core/util/version.h"
#include "support/mock_http_server.h"
#include "support/scoped_env.h"

namespace trellick {
namespace {

using testing::MockHttpServer;
using testing::MockRequest;
using testing::MockResponse;
using namespace std::chrono_literals;

class Announcements : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = make_http_client().value();
    server_ = std::make_unique<MockHttpServer>([this](const MockRequest&) {
      std::lock_guard<std::mutex> lock(mutex_);
      return response_;
    });
  }
  void answer(MockResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    response_ = std::move(response);
  }
  Json fetch(const std::string& endpoint, const std::string& locale = "en",
             std::chrono::milliseconds timeout = 5000ms) {
    AnnouncementRequest request;
    request.endpoint = endpoint;
    request.locale = locale;
    request.timeout = timeout;
    return get_announcements(*client_, request);
  }

  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<MockHttpServer> server_;
  std::mutex mutex_;
  // Default reply: an empty list with a 300-second lifetime, used by any test that never calls
  // answer().
  MockResponse response_ = MockResponse::json(200, R"({"announcements":[],"ttl_seconds":300})");
};

TEST_F(Announcements, AppendsQueryToAnExistingQueryAndKeepsTheFragment) {
  // The new parameters follow the existing "?channel=beta" after "&", and the "#section" fragment
  // does not reach the request target.
  fetch(server_->url() + "/v1/announcements?channel=beta#section", "zh");
  ASSERT_EQ(server_->request_count(), 1u);
  const MockRequest seen = server_->requests()[0];
  EXPECT_EQ(seen.target, "/v1/announcements?channel=beta&app=trellick-desktop&version=" +
                             std::string(kAppVersion) + "&platform=darwin&locale=zh");
  // No authorization header is sent with the request.
  EXPECT_FALSE(seen.header("authorization").has_value());

  // An empty locale still sends "locale=" with no value.
  fetch(server_->url() + "/v1/announcements", "");
  EXPECT_EQ(server_->requests()[1].target,
            "/v1/announcements?app=trellick-desktop&version=" + std::string(kAppVersion) +
                "&platform=darwin&locale=");
}

TEST_F(Announcements, ClampsTheLifetime) {
  struct Case {
    const char* ttl;  // JSON text of ttl_seconds, or "" for absent
    int64_t expected;
  };
  // Below 60 rises to 60 (30 and 0 both give 60). Above 3600 falls to 3600, including a number too
  // large for int64. A negative, fractional, quoted, null or absent value gives the default 300.
  const Case cases[] = {{"30", 60},       {"60", 60},    {"900", 900},
                        {"86400", 3600},  {"-5", 300},   {"12.5", 300},
                        {"\"900\"", 300}, {"", 300},     {"0", 60},
                        {"3600", 3600},   {"null", 300}, {"18446744073709551615", 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ttl);
    // The extra "x" member checks that each announcement comes back as sent, not cut down to known
    // fields.
    std::string body = R"({"announcements":[{"title":"t","body":"b","url":"u","x":[1]}])";
    if (*c.ttl) body += std::string(R"(,"ttl_seconds":)") + c.ttl;
    body += "}";
    answer(MockResponse::json(200, body));
    const Json got = fetch(server_->url() + "/v1/announcements");
    EXPECT_EQ(got["ok"], true);
    EXPECT_EQ(got["ttl_seconds"], c.expected);
    EXPECT_EQ(got["announcements"], Json::parse(R"([{"title":"t","body":"b","url":"u","x":[1]}])"));
  }
}

TEST_F(Announcements, FailureAnswers) {
  struct Case {
    const char* name;
    MockResponse response;
    const char* expected;
  };
  // An HTTP error gives ok:false, the status in the message and an empty list, even when the body
  // holds announcements. A 200 with an unusable body still counts as ok, with an empty list and
  // the default lifetime. A valid ttl without a list is kept (1200).
  const Case cases[] = {
      {"503", MockResponse::json(503, R"({"announcements":[1]})"),
       R"({"announcements":[],"error":"Announcement API returned HTTP 503","ok":false})"},
      {"404", MockResponse::text(404, "gone"),
       R"({"announcements":[],"error":"Announcement API returned HTTP 404","ok":false})"},
      {"body not JSON", MockResponse::text(200, "<html>"),
       R"({"announcements":[],"ok":true,"ttl_seconds":300})"},
      {"body not an object", MockResponse::json(200, "[1,2]"),
       R"({"announcements":[],"ok":true,"ttl_seconds":300})"},
      {"announcements not an array", MockResponse::json(200, R"({"announcements":{"title":"x"}})"),
       R"({"announcements":[],"ok":true,"ttl_seconds":300})"},
      {"no list but a ttl", MockResponse::json(200, R"({"ttl_seconds":1200})"),
       R"({"announcements":[],"ok":true,"ttl_seconds":1200})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.response);
    EXPECT_EQ(dump_compact(fetch(server_->url() + "/v1/announcements")), c.expected);
  }
}

// Each redirect status is returned as an error. The other server's request count of zero shows
// that Location was never followed.
TEST_F(Announcements, RedirectsAreStatusesNotDetours) {
  MockHttpServer elsewhere(
      [](const MockRequest&) { return MockResponse::json(200, R"({"announcements":[1]})"); });
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    MockResponse redirect = MockResponse::text(status, "");
    redirect.headers.emplace_back("Location", elsewhere.url() + "/v1/announcements");
    answer(redirect);
    EXPECT_EQ(dump_compact(fetch(server_->url() + "/v1/announcements")),
              R"({"announcements":[],"error":"Announcement API returned HTTP )" +
                  std::to_string(status) + R"(","ok":false})");
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(Announcements, NoResponseAndBadUrls) {
  MockResponse silent = MockResponse::json(200, "{}");
  silent.held = true;  // never answers while the client waits
  answer(silent);
  // With a 200 ms timeout, the held reply ends in the timeout error.
  EXPECT_EQ(dump_compact(fetch(server_->url(), "en", 200ms)),
            R"({"announcements":[],"error":"Announcement request failed: timed out","ok":false})");

  // Nothing is expected to listen on port 1 of loopback. Only the message prefix is checked, since
  // the system's wording may differ.
  const Json refused = fetch("http://127.0.0.1:1/v1/announcements");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"].get<std::string>().rfind("Announcement request failed: ", 0), 0u);

  // An empty endpoint fails as a URL before any request; a host with a space fails too, with an
  // empty list.
  EXPECT_EQ(dump_compact(fetch("")),
            R"({"announcements":[],"error":"relative URL without a base","ok":false})");
  const Json spaced = fetch("https://exa mple.com/");
  EXPECT_EQ(spaced["ok"], false);
  EXPECT_EQ(spaced["announcements"], Json::array());
}

// Only a string "locale" member of an object counts; other shapes give "en". The text is cut at
// the first "-" or "_" and lowercased ("PT_br" gives "pt"), so a cut at the first character leaves
// empty text.
TEST(AnnouncementLocale, CutsAndLowerCases) {
  struct Case {
    std::optional<Json> opts;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, "en"},
      {Json::object(), "en"},
      {Json{{"locale", 5}}, "en"},
      {Json("zh"), "en"},
      {Json{{"locale", "zh-CN"}}, "zh"},
      {Json{{"locale", "PT_br"}}, "pt"},
      {Json{{"locale", "JA"}}, "ja"},
      {Json{{"locale", ""}}, ""},
      {Json{{"locale", "-x"}}, ""},
      {Json{{"locale", "_x"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts ? c.opts->dump() : "absent");
    EXPECT_EQ(announcement_locale(c.opts), c.expected);
  }
}

TEST_F(Announcements, CommandUsesTheEnvironmentEndpoint) {
  AppState state;
  state.http_client = client_;
  const std::string endpoint = server_->url() + "/env/announcements?channel=beta";
  {
    // The variable is read only while settings are built, and this scope ends it before the
    // command runs.
    testing::ScopedEnv env("TRELLICK_ANNOUNCEMENTS_ENDPOINT", endpoint.c_str());
    state.settings = settings_from_environment();
  }
  const Json got = cmd_get_announcements(state, Json{{"locale", "ja-JP"}});
  EXPECT_EQ(got["ok"], true) << got.dump();
  ASSERT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(server_->requests()[0].target,
            "/env/announcements?channel=beta&app=trellick-desktop&version=" +
                std::string(kAppVersion) + "&platform=darwin&locale=ja");

  // The command reads the settings, never the environment again.
  state.settings.announcements_endpoint = server_->url() + "/settings";
  EXPECT_EQ(cmd_get_announcements(state, std::nullopt)["ok"], true);
  // The second request goes to the path set in settings.
  EXPECT_EQ(server_->requests()[1].path, "/settings");
}

}  // namespace
}  // namespace trellick
