/*
 * Tests setup_app against a fresh temporary Codex home per test, named by process id and test
 * name. Each test fills an AppState with a CountingSink as its event sink and a 50 ms registry
 * quiet period, then checks the returned status, the accounts directory and the watcher. The
 * fresh-home test also writes registry.json and waits for the watcher's registry-changed event.
 * TearDown drops the watcher before deleting the directory.
 */
#include "core/app/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/app/registry_watcher.h"

namespace trellick {
namespace {

namespace fs = std::filesystem;

class CountingSink : public EventSink {
 public:
  // Only registry-changed events are counted, but every event wakes waiters; wait_for_one's
  // predicate ignores the others.
  void emit(const std::string& event, const Json&) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (event == "registry-changed") ++count_;
    cv_.notify_all();
  }
  // Waits for the first event; the limit only ends a wait that failed, and
  // on a loaded machine it may be long.
  int wait_for_one() {
    std::unique_lock<std::mutex> hold(mutex_);
    cv_.wait_for(hold, std::chrono::seconds(60), [&] { return count_ > 0; });
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep parallel runs and tests apart; remove_all clears anything a
    // crashed run left.
    root_ = fs::temp_directory_path() /
            ("trellick-setup-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    sink_ = std::make_shared<CountingSink>();
    state_.events = sink_;
    state_.settings.registry_quiet_period = std::chrono::milliseconds(50);
  }
  void TearDown() override {
    // The watcher goes first, so it is gone before the directory it watches is removed.
    state_.watcher.reset();
    fs::remove_all(root_);
  }

  fs::path root_;
  std::shared_ptr<CountingSink> sink_;
  AppState state_;
};

TEST_F(SetupTest, FreshHomeGetsAPrivateAccountsDirectoryAndAWatcher) {
  state_.codex_home = root_ / "missing" / ".codex";
  auto status = setup_app(state_);
  ASSERT_TRUE(status.ok()) << status.error();
  struct stat info {};
  ASSERT_EQ(stat((state_.codex_home / "accounts").c_str(), &info), 0);
  // Only the permission bits are compared: 0700 is owner-only access.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_NE(state_.watcher, nullptr);
  // No active account: config.toml is not created.
  EXPECT_FALSE(fs::exists(state_.codex_home / "config.toml"));

  std::ofstream(state_.codex_home / "accounts" / "registry.json") << "{}";
  // Expects the single write to be counted as exactly one registry-changed event.
  EXPECT_EQ(sink_->wait_for_one(), 1);
}

TEST_F(SetupTest, HomeThatIsAFileFails) {
  state_.codex_home = root_ / "codex-home-file";
  std::ofstream(state_.codex_home) << "not a directory";
  auto status = setup_app(state_);
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().empty());
  // A failed setup must leave no watcher running.
  EXPECT_EQ(state_.watcher, nullptr);
}

TEST_F(SetupTest, BrokenRegistryDoesNotStopSetup) {
  state_.codex_home = root_ / ".codex";
  fs::create_directories(state_.codex_home / "accounts");
  std::ofstream(state_.codex_home / "accounts" / "registry.json") << "{ broken";
  auto status = setup_app(state_);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_NE(state_.watcher, nullptr);
}

}  // namespace
}  // namespace trellick
