// login_cancel, open_codex_download, open_announcement_url and the web-link
// check behind them.

#include <gtest/gtest.h>

#include "core/commands/command_handlers.h"
#include "core/commands/commands_fixture.h"
#include "core/signin/browser_login.h"

namespace trellick::testing {
namespace {

class LinkCommandsTest : public CommandsTest {};

TEST_F(LinkCommandsTest, OnlyWebLinksReachTheOpener) {
  struct Case {
    const char* url;
    const char* opened;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://example.com/news?id=1#top", "https://example.com/news?id=1#top"},
      {"HTTPS://Example.COM", "https://example.com/"},
      {"  http://example.com/a/../b \n", "http://example.com/b"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"http://93.184.215.14:8080/", "http://93.184.215.14:8080/"},
      {"javascript:alert(1)", nullptr},
      {"file:///etc/passwd", nullptr},
      {"mailto:someone@example.com", nullptr},
      {"trellick://open", nullptr},
      {"/relative/path", nullptr},
      {"example.com/page", nullptr},
      {"https:no-host", nullptr},
      {"", nullptr},
      {"http://exa mple.com/", nullptr},
      // Escapes stay as written: a server may tell "%2F" from "/" and "%7E" from "~".
      {"https://example.com/report%2F2024.pdf", "https://example.com/report%2F2024.pdf"},
      {"https://example.com/a/b%2F..%2Fc/../d", "https://example.com/a/d"},
      {"https://example.com/%7euser/x%2fy?q=%2F", "https://example.com/%7euser/x%2fy?q=%2F"},
      {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const size_t before = opener->opened().size();
    CommandCall result = call("open_announcement_url", Json{{"url", c.url}});
    if (c.opened == nullptr) {
      EXPECT_EQ(result.answer,
                Json({{"ok", false}, {"error", "The link is not a valid web URL."}}));
      EXPECT_EQ(opener->opened().size(), before);
    } else {
      EXPECT_EQ(result.answer, Json({{"ok", true}}));
      ASSERT_EQ(opener->opened().size(), before + 1);
      EXPECT_EQ(opener->opened().back(), c.opened);
    }
  }
}

TEST_F(LinkCommandsTest, OpenerFailuresAreAnswered) {
  opener->failure = "no browser";
  EXPECT_EQ(call("open_announcement_url", Json{{"url", "https://example.com"}}).answer,
            Json({{"ok", false}, {"error", "no browser"}}));
  // The link comes back, for the user to open by hand.
  EXPECT_EQ(call("open_codex_download").answer,
            Json({{"ok", false},
                  {"error", "Could not open Codex download: no browser"},
                  {"url", "https://github.com/openai/codex"}}));
}

// The download link obeys the rule of every other link.
TEST_F(LinkCommandsTest, ADownloadLinkToThisComputerIsNotOpened) {
  state.settings.codex_download_url = "http://localhost:1455/cancel";
  EXPECT_EQ(call("open_codex_download").answer,
            Json({{"ok", false},
                  {"error",
                   "Could not open Codex download: Links to this computer are not "
                   "opened."}}));
  EXPECT_TRUE(opener->opened().empty());
}

// On this platform the install page of the Codex CLI, not the macOS disk
// image; the answer keeps the shape the page knows.
TEST_F(LinkCommandsTest, CodexDownloadOpensTheInstallPage) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("open_codex_download").answer, Json({{"ok", true}, {"platform", "darwin"}}));
  }
  EXPECT_EQ(opener->opened(), std::vector<std::string>(2, "https://github.com/openai/codex"));
}

TEST_F(LinkCommandsTest, LoginCancelFiresOnlyAWaitingSignIn) {
  const Json not_cancelled = {{"ok", false}};
  EXPECT_EQ(call("login_cancel").answer, not_cancelled);  // empty slot

  auto signal = std::make_shared<CancelSignal>();
  {
    std::lock_guard<std::mutex> hold(state.login_mutex);
    state.login = signal;
  }
  EXPECT_EQ(call("login_cancel").answer, not_cancelled);  // nobody waits
  EXPECT_FALSE(signal->fired());

  signal->receivers = 1;
  std::thread waiter([&] {
    EXPECT_TRUE(signal->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  });
  EXPECT_EQ(call("login_cancel").answer, Json({{"ok", true}}));
  waiter.join();
  EXPECT_TRUE(signal->fired());
  {
    // The slot stays filled: the sign-in empties it when it ends.
    std::lock_guard<std::mutex> hold(state.login_mutex);
    EXPECT_EQ(state.login, signal);
    state.login.reset();
  }
  EXPECT_EQ(call("login_cancel").answer, not_cancelled);
}

// The page shows a sign-in as waiting from the call on, so a Cancel pressed
// before the sign-in's task has started still ends it, at once and without
// a port; one Cancel ends one sign-in.
TEST_F(LinkCommandsTest, ACancelBeforeTheSignInStartedEndsItAsItStarts) {
  const Json not_cancelled = {{"ok", false}};
  note_login_called(state);  // what dispatching login_start does first
  EXPECT_EQ(call("login_cancel").answer, Json({{"ok", true}}));
  EXPECT_EQ(call("login_cancel").answer, not_cancelled);  // nothing more to end
  EXPECT_EQ(cmd_login_start(state).value(), Json({{"ok", false}, {"cancelled", true}}));
  EXPECT_EQ(call("login_cancel").answer, not_cancelled);
  std::lock_guard<std::mutex> hold(state.login_mutex);
  EXPECT_EQ(state.login, nullptr);
  EXPECT_EQ(state.login_calls_waiting, 0);
  EXPECT_EQ(state.login_cancels_early, 0);
}

}  // namespace
}  // namespace trellick::testing
