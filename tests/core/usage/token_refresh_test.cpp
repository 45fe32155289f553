#include "core/usage/token_refresh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "core/fs/private_files.h"
#include "core/usage/usage_fetch.h"
#include "core/usage/usage_fixture.h"
#include "support/codex_writes.h"

namespace trellick::usage_test {
namespace {

using namespace std::chrono_literals;

const char* const kNewTokens =
    R"({"access_token":"new-access","refresh_token":"new-refresh","id_token":"new-id"})";

class TokenRefresh : public UsageFixture {
 protected:
  void SetUp() override {
    UsageFixture::SetUp();
    on_usage([](const MockRequest& r) {
      if (r.header("authorization") == "Bearer new-access") {
        return MockResponse::json(200, window_body());
      }
      return MockResponse::json(401, "{}");
    });
    on_token([](const MockRequest&) { return MockResponse::json(200, kNewTokens); });
  }
};

TEST_F(TokenRefresh, ActiveAccountRefreshesAuthJsonAndSnapshotAlike) {
  const std::string a = add_account("ua", "aa");
  make_active(a);
  // auth.json differs from the snapshot (Codex refreshed it); it is what is read.
  Json live_auth = chatgpt_auth("ua", "aa", "old-access", "live-refresh");
  ASSERT_TRUE(write_private_file(live(), auth_to_file_text(live_auth)).ok());
  write_snapshot(a, chatgpt_auth("ua", "aa", "stale-access", "stale-refresh"));

  ASSERT_TRUE(fetch_account_usage(state_, a, options_).ok);
  EXPECT_NE(server_->requests().at(1).body.find("live-refresh"), std::string::npos);
  EXPECT_EQ(read_text(live()), read_text(snapshot(a)));
  EXPECT_EQ(read_json(live())["tokens"]["access_token"], "new-access");
}

// Codex rotated auth.json after the refresh checked it and before the
// refreshed file went live: Codex's newer tokens stay live.
TEST_F(TokenRefresh, ARotationCodexWritesJustBeforeTheSaveStaysLive) {
  const std::string a = add_account("ua", "aa");
  make_active(a);
  const std::string codex =
      auth_to_file_text(chatgpt_auth("ua", "aa", "codex-access", "codex-refresh"));
  UsageResult result;
  {
    testing::CodexWritesBeforeReplace writes(
        [&] { ASSERT_TRUE(testing::write_like_codex(live(), codex)); });
    result = fetch_account_usage(state_, a, options_);
    EXPECT_TRUE(writes.wrote()) << "the refreshed tokens never went to auth.json";
  }
  ASSERT_TRUE(result.ok) << result.error.value_or("");
  EXPECT_EQ(read_text(live()), codex);
  EXPECT_EQ(read_json(snapshot(a))["tokens"]["access_token"], "new-access");
}

TEST_F(TokenRefresh, ActiveAccountWithoutAuthJsonUsesSnapshotOnly) {
  const std::string a = add_account("ua", "aa");
  make_active(a);
  std::filesystem::remove(live());
  ASSERT_TRUE(fetch_account_usage(state_, a, options_).ok);
  EXPECT_FALSE(std::filesystem::exists(live()));
  EXPECT_EQ(read_json(snapshot(a))["tokens"]["access_token"], "new-access");
}

TEST_F(TokenRefresh, InactiveAccountNeverTouchesAuthJson) {
  const std::string a = add_account("ua", "aa");
  const std::string b = add_account("ub", "bb", "b-access", "b-refresh");
  make_active(b);
  const std::string live_before = read_text(live());
  ASSERT_TRUE(fetch_account_usage(state_, a, options_).ok);
  EXPECT_EQ(read_text(live()), live_before);
  EXPECT_EQ(read_json(snapshot(a))["tokens"]["access_token"], "new-access");
}

TEST_F(TokenRefresh, ForeignAuthJsonIsNeitherReadNorWrittenForTheActiveKey) {
  // The registry still names A active, but Codex put B's sign-in in auth.json.
  const std::string a = add_account("ua", "aa");
  make_active(a);
  const Json foreign = chatgpt_auth("ub", "bb", "b-access", "b-refresh");
  ASSERT_TRUE(write_private_file(live(), auth_to_file_text(foreign)).ok());
  const std::string live_before = read_text(live());

  ASSERT_TRUE(fetch_account_usage(state_, a, options_).ok);
  const auto requests = server_->requests();
  EXPECT_EQ(requests.at(0).header("authorization"), "Bearer old-access");
  EXPECT_NE(requests.at(1).body.find("old-refresh"), std::string::npos);
  EXPECT_EQ(read_text(live()), live_before);
  const Json stored = read_json(snapshot(a));
  EXPECT_EQ(stored["tokens"]["access_token"], "new-access");
  EXPECT_EQ(stored["tokens"]["account_id"], "aa");
}

TEST_F(TokenRefresh, ConcurrentFetchesOfOneAccountRefreshOnce) {
  const std::string a = add_account("ua", "aa");
  // Both first requests are rejected together, before either refresh can
  // start.
  on_usage([&](const MockRequest& r) {
    if (r.header("authorization") == "Bearer new-access") {
      return MockResponse::json(200, window_body());
    }
    MockResponse rejected = MockResponse::json(401, "{}");
    rejected.held = true;
    return rejected;
  });
  server_->open_gate_when_held(2);
  on_token([](const MockRequest& r) {
    // A rotated refresh token is spent: a second use fails.
    if (r.body.find("old-refresh") == std::string::npos) {
      return MockResponse::json(400, R"({"error":"refresh_token_reused"})");
    }
    return MockResponse::json(200, kNewTokens);
  });

  auto first =
      std::async(std::launch::async, [&] { return fetch_account_usage(state_, a, options_); });
  auto second =
      std::async(std::launch::async, [&] { return fetch_account_usage(state_, a, options_); });
  const UsageResult r1 = first.get();
  const UsageResult r2 = second.get();
  EXPECT_TRUE(r1.ok) << r1.error.value_or("");
  EXPECT_TRUE(r2.ok) << r2.error.value_or("");
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(read_json(snapshot(a))["tokens"]["refresh_token"], "new-refresh");
}

TEST_F(TokenRefresh, SwitchDuringRefreshLeavesAuthJsonWithTheNewActiveAccount) {
  const std::string a = add_account("ua", "aa");
  const std::string b = add_account("ub", "bb", "b-access", "b-refresh");
  make_active(a);
  on_token([&](const MockRequest&) {
    MockResponse r = MockResponse::json(200, kNewTokens);
    r.held = true;  // until the test opens the gate
    return r;
  });

  auto fetch =
      std::async(std::launch::async, [&] { return fetch_account_usage(state_, a, options_); });
  ASSERT_TRUE(server_->wait_until_held(1));
  {
    auto guard = state_.storage.acquire(home_);
    ASSERT_TRUE(guard.ok()) << guard.error();
    make_active(b);
  }
  const std::string b_bytes = read_text(snapshot(b));
  server_->open_gate();
  const UsageResult result = fetch.get();
  EXPECT_TRUE(result.ok) << result.error.value_or("");

  EXPECT_EQ(read_text(live()), b_bytes);
  const auto live_identity = identity_from_auth(read_json(live()));
  ASSERT_TRUE(live_identity.has_value());
  EXPECT_EQ(live_identity->account_key, b);
  EXPECT_EQ(read_json(snapshot(a))["tokens"]["access_token"], "new-access");
  EXPECT_EQ(*load_registry(home_)->active_account_key, b);
}

// Refreshing inactive B while the user switches to B: the rotated tokens must
// reach auth.json too, or auth.json keeps the spent refresh token and the next
// switch away copies it back over B's snapshot. When Codex rotated auth.json
// itself meanwhile, its newer tokens stay.
TEST_F(TokenRefresh, SwitchToTheAccountDuringItsRefreshPutsTheRotatedTokensLive) {
  struct Case {
    const char* name;
    bool codex_rotates_meanwhile;
    std::string live_refresh_after;
  };
  const Case cases[] = {
      {"the spent token is still live", false, "rotated-b"},
      {"Codex rotated auth.json meanwhile", true, "codex-b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string a = add_account("ua", "aa");
    const std::string b = add_account("ub", "bb", "b-access", "b-refresh");
    make_active(a);
    // No new id token in the answer: the stored one (B's identity) stays.
    on_token([&](const MockRequest&) {
      MockResponse r =
          MockResponse::json(200, R"({"access_token":"new-access","refresh_token":"rotated-b"})");
      r.held = true;
      return r;
    });
    auto fetch =
        std::async(std::launch::async, [&] { return fetch_account_usage(state_, b, options_); });
    ASSERT_TRUE(server_->wait_until_held(1));
    {
      auto guard = state_.storage.acquire(home_);
      ASSERT_TRUE(guard.ok()) << guard.error();
      make_active(b);
      if (c.codex_rotates_meanwhile) {
        ASSERT_TRUE(write_private_file(live(), auth_to_file_text(chatgpt_auth(
                                                   "ub", "bb", "codex-access", "codex-b")))
                        .ok());
      }
    }
    server_->open_gate();
    const UsageResult result = fetch.get();
    EXPECT_TRUE(result.ok) << result.error.value_or("");

    EXPECT_EQ(read_json(live())["tokens"]["refresh_token"], c.live_refresh_after);
    EXPECT_EQ(read_json(snapshot(b))["tokens"]["refresh_token"], "rotated-b");
    // The next switch away keeps what is live in B's snapshot.
    make_active(a);
    EXPECT_EQ(read_json(snapshot(b))["tokens"]["refresh_token"], c.live_refresh_after);
  }
}

TEST_F(TokenRefresh, RemovalDuringRefreshDoesNotRecreateTheSnapshot) {
  const std::string a = add_account("ua", "aa");
  const std::string b = add_account("ub", "bb");
  make_active(a);
  on_token([&](const MockRequest&) {
    MockResponse r = MockResponse::json(200, kNewTokens);
    r.held = true;  // until the test opens the gate
    return r;
  });

  auto fetch =
      std::async(std::launch::async, [&] { return fetch_account_usage(state_, a, options_); });
  ASSERT_TRUE(server_->wait_until_held(1));
  {
    // What a removal of the active account does: B becomes active, A and its
    // snapshot go.
    auto guard = state_.storage.acquire(home_);
    ASSERT_TRUE(guard.ok()) << guard.error();
    make_active(b);
    Result<Registry> registry = load_registry(home_);
    ASSERT_TRUE(registry.ok());
    registry->accounts.erase(registry->accounts.begin() +
                             *find_account_index(registry->accounts, a));
    ASSERT_TRUE(save_registry(home_, *registry).ok());
    ASSERT_TRUE(remove_file_if_exists(snapshot(a)).ok());
  }
  const std::string live_before = read_text(live());
  server_->open_gate();
  fetch.get();

  EXPECT_FALSE(std::filesystem::exists(snapshot(a)));
  EXPECT_EQ(read_text(live()), live_before);
}

TEST_F(TokenRefresh, AStorageLockThatCannotBeHadKeepsFilesAsTheyWere) {
  const std::string a = add_account("ua", "aa");
  const std::string before = read_text(snapshot(a));
  const std::string unusable = testing::block_storage_lock(home_);
  const UsageResult result = fetch_account_usage(state_, a, options_);
  EXPECT_FALSE(result.ok);
  // The issuer accepted the refresh; only the local save failed, so a new
  // sign-in is not what the user needs.
  EXPECT_FALSE(result.expired);
  EXPECT_EQ(result.error.value_or(""),
            "Could not refresh the session — try again later. (failed to save refreshed tokens: " +
                unusable + ")");
  EXPECT_EQ(read_text(snapshot(a)), before);
}

// A lock file the storage lock refuses is said as it is, not as "busy": the
// user has something to mend.
TEST_F(TokenRefresh, UnusableStorageLockIsNamedAndKeepsFilesAsTheyWere) {
  const std::string a = add_account("ua", "aa");
  const std::string before = read_text(snapshot(a));
  const std::filesystem::path lock_file = home_ / "accounts" / ".storage.lock";
  ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
  StoredCredentials creds{chatgpt_auth("ua", "aa", "t", "r"), snapshot(a), false, {}};
  const Status saved = save_refreshed_auth(state_, a, creds);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(),
            "failed to save refreshed tokens: Account storage is not usable: .storage.lock is not "
            "a regular file (a FIFO, socket or device is never read).");
  EXPECT_EQ(read_text(snapshot(a)), before);
}

TEST_F(TokenRefresh, SnapshotWriteFailureIsReported) {
  const std::string a = add_account("ua", "aa");
  // A directory where the snapshot file should be makes the write fail.
  std::filesystem::remove(snapshot(a));
  std::filesystem::create_directories(snapshot(a) / "x");
  StoredCredentials creds{chatgpt_auth("ua", "aa", "t", "r"), snapshot(a), false, {}};
  const Status saved = save_refreshed_auth(state_, a, creds);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("failed to save refreshed tokens: ", 0), 0u) << saved.error();
}

}  // namespace
}  // namespace trellick::usage_test
