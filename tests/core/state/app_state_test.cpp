#include "core/state/app_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/task_state.h"
#include "support/temp_home.h"

namespace trellick::testing {
namespace {

TEST(ResolveCodexHome, EnvironmentRules) {
  struct Case {
    const char* codex_home;
    const char* home;
    const char* userprofile;
    const char* expected;  // nullptr: the error
  };
  const Case cases[] = {
      {"/x/codex", "/home/u", "/p", "/x/codex"},
      {"rel/dir", nullptr, nullptr, "rel/dir"},
      {"~/codex", "/home/u", nullptr, "~/codex"},
      {" /spaced ", "/home/u", nullptr, " /spaced "},
      {"", "/home/u", nullptr, "/home/u/.codex"},
      {nullptr, "/home/u", "/p", "/home/u/.codex"},
      {nullptr, "", "C:/Users/u", "C:/Users/u/.codex"},
      {"", nullptr, "/p", "/p/.codex"},
      {nullptr, nullptr, nullptr, nullptr},
      {"", "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codex_home ? c.codex_home : "(unset)") + " | " +
                 (c.home ? c.home : "(unset)"));
    Result<std::filesystem::path> home = resolve_codex_home(c.codex_home, c.home, c.userprofile);
    if (c.expected == nullptr) {
      ASSERT_FALSE(home.ok());
      EXPECT_EQ(home.error(), "Could not determine the current user's home directory.");
    } else {
      ASSERT_TRUE(home.ok());
      EXPECT_EQ(home->string(), c.expected);
    }
  }
}

// The lock guards no data in memory: a holder that faults gives it back like
// any other, and the next one gets it.
TEST(StorageLock, AFaultWhileHeldLeavesItUsable) {
  StorageLock lock;
  try {
    StorageLock::Guard guard = lock.acquire();
    ASSERT_TRUE(guard.held());
    throw std::runtime_error("fault while held");
  } catch (const std::runtime_error&) {
  }
  std::atomic<bool> got{false};
  std::thread next([&] { got = lock.acquire().held(); });
  next.join();
  EXPECT_TRUE(got);
}

TEST(StorageLock, SerialisesHoldersAcrossProcesses) {
  TempHome home;
  std::filesystem::create_directories(home.accounts());
  const std::filesystem::path marker = home.path() / "marker";
  StorageLock lock;
  auto guard = lock.acquire(home.path());
  ASSERT_TRUE(guard.ok()) << guard.error();
  ::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's own lock object still has to wait for the parent's file
    // lock; the file lock is the only place the child can sleep.
    StorageLock other;
    auto held = other.acquire(home.path());
    write_bytes(marker, held ? "child" : held.error());
    ::_exit(0);
  }
  // Asleep and without its marker: it waits for the parent's lock.
  ASSERT_TRUE(wait_until_asleep(child, child));
  EXPECT_FALSE(std::filesystem::exists(marker));
  { StorageLock::Guard released = std::move(guard).value(); }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_bytes(marker), "child");
  EXPECT_EQ(file_mode(home.accounts() / ".storage.lock"), 0600u);
}

// A new Codex home has no accounts directory yet: it is made, so that its
// first writers are already serialised across processes.
TEST(StorageLock, MissingAccountsDirectoryIsMadeForTheFileLock) {
  TempHome home;
  StorageLock lock;
  auto guard = lock.acquire(home.path() / "nowhere");
  ASSERT_TRUE(guard.ok()) << guard.error();
  EXPECT_EQ(file_mode(home.path() / "nowhere" / "accounts"), 0700u);
  EXPECT_EQ(file_mode(home.path() / "nowhere" / "accounts" / ".storage.lock"), 0600u);
}

TEST(CancelSignal, WaitEndsWhenFiredOrAtTheDeadline) {
  CancelSignal signal;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(signal.wait_until(deadline));
  // Not fired: the wait lasted until its deadline, however late it woke.
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  std::thread firer([&] { signal.fire(); });
  EXPECT_TRUE(signal.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  firer.join();
  EXPECT_TRUE(signal.fired());
}

}  // namespace
}  // namespace trellick::testing
