// Links handed to the system opener, through the built trellick-harness:
// what an announcement may open, and what the page is given to open by hand
// when the machine has no browser.

#include <gtest/gtest.h>

#include "core/util/json.h"
#include "harness/harness_process.h"
#include "support/temp_home.h"

namespace trellick::testing {
namespace {

Json answer_of(const HttpResult& result) {
  Result<Json> parsed = parse_json(result.body);
  return parsed ? parsed.value() : Json();
}

Json opened(const HarnessProcess& harness) {
  return answer_of(harness.request("GET", "/opened"));
}

// A waiting sign-in ends on a GET of its "/cancel", and a local service
// trusts what comes from this machine: an announcement must reach neither.
TEST(LinksProcess, AnnouncementLinksToThisComputerOrWithUserInformationAreRefused) {
  TempHome home;
  HarnessProcess harness(home.path());
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  const std::string local = "Links to this computer are not opened.";
  const std::string user_info = "Links that carry a user name or password are not opened.";
  struct Case {
    const char* url;
    const std::string& error;
  };
  const Case cases[] = {
      {"http://[::1]:1455/cancel", local},
      {"http://[::ffff:127.0.0.1]:1455/cancel", local},
      {"http://127.0.0.1:1455/cancel", local},
      {"http://127.1:1455/cancel", local},
      {"http://0.0.0.0:1455/cancel", local},
      {"http://localhost:1455/cancel", local},
      {"http://LOCALHOST./cancel", local},
      {"https://user:password@example.com/", user_info},
      {"https://example.com@127.0.0.1:1455/cancel", user_info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const HttpResult result =
        harness.invoke("open_announcement_url", dump_compact(Json{{"url", c.url}}));
    EXPECT_EQ(result.status, 200u);
    EXPECT_EQ(answer_of(result), Json({{"ok", false}, {"error", c.error}}));
  }
  EXPECT_EQ(opened(harness), Json::array());
  // A link elsewhere still opens.
  EXPECT_EQ(
      answer_of(harness.invoke("open_announcement_url", R"({"url": "https://example.com/news"})")),
      Json({{"ok", true}}));
  EXPECT_EQ(opened(harness), Json::array({"https://example.com/news"}));
  EXPECT_EQ(harness.stop(), 0);
}

TEST(LinksProcess, WithoutABrowserTheDownloadLinkComesBackToBeOpenedByHand) {
  TempHome home;
  HarnessProcess harness(home.path(), {"--opener-fails"});
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  const std::string link = "https://github.com/openai/codex";
  EXPECT_EQ(answer_of(harness.invoke("open_codex_download")),
            Json({{"ok", false},
                  {"error", "Could not open Codex download: Operation not supported"},
                  {"url", link}}));
  EXPECT_EQ(answer_of(harness.invoke("open_announcement_url", R"({"url": "https://example.com"})")),
            Json({{"ok", false}, {"error", "Operation not supported"}}));
  // The opener was asked all the same.
  EXPECT_EQ(opened(harness), Json::array({link, "https://example.com/"}));
  EXPECT_EQ(harness.stop(), 0);
}

}  // namespace
}  // namespace trellick::testing
