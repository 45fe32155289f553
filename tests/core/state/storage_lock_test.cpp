// The storage lock shared by copies of the program on one Codex home: what
// happens when its file cannot be had, and after a fault of a holder.

#include "core/state/storage_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands/command_handlers.h"
#include "core/fs/unique_fd.h"
#include "core/registry/registry_store.h"
#include "core/state/app_state.h"
#include "support/temp_home.h"

namespace trellick::testing {
namespace {

constexpr uid_t kNobody = 65534;

Json api_account(const std::string& api_key) {
  return Json{{"baseUrl", "https://api.example.org/v1"}, {"apiKey", api_key}};
}

// Gives the home to an unprivileged user, but the lock file stays root's own
// (as after one run of the app with sudo): that user cannot open it.
void give_home_away_but_the_lock(const std::filesystem::path& home) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  const std::filesystem::path lock = home / "accounts" / ".storage.lock";
  ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
}

// Two copies of the program adding accounts at once on a home whose lock
// file cannot be had: each call answers why, and no account is written (nor
// lost: without the lock, two copies' saves would overwrite each other).
TEST(StorageLockFile, TwoCopiesOnAHomeWhoseLockCannotBeHadWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& home)> block;
    bool as_nobody;  // the copies run as a user the lock file is not open to
    const char* reason;
  };
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"a directory in the lock file's place",
       [](const std::filesystem::path& home) { block_storage_lock(home); }, false,
       "cannot be opened: Is a directory (os error 21)"},
      {"a lock file its user may not open",
       [root](const std::filesystem::path& home) {
         if (root) {
           give_home_away_but_the_lock(home);
         } else {
           ::chmod((home / "accounts" / ".storage.lock").c_str(), 0);
         }
       },
       root, "cannot be opened: Permission denied (os error 13)"},
  };
  constexpr int kCallsPerCopy = 25;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    {
      AppState state;
      state.codex_home = home.path();
      ASSERT_EQ(cmd_login_api(state, api_account("sk-before")).value()["ok"], true);
    }
    const std::string registry_before = read_bytes(registry_path(home.path()));
    const std::string auth_before = read_bytes(home.auth());
    c.block(home.path());
    const std::string expected = "Account storage is not usable: the lock file " +
                                 (home.accounts() / ".storage.lock").string() + " " + c.reason +
                                 ".";

    ::fflush(nullptr);
    std::vector<pid_t> copies;
    for (int copy = 0; copy < 2; ++copy) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (c.as_nobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(100);
        AppState state;
        state.codex_home = home.path();
        int unexpected = 0;
        for (int i = 0; i < kCallsPerCopy; ++i) {
          const Json answer = cmd_login_api(state, api_account("sk-copy" + std::to_string(copy) +
                                                               "-" + std::to_string(i)))
                                  .value();
          if (answer != Json({{"ok", false}, {"error", expected}})) ++unexpected;
        }
        ::_exit(unexpected);
      }
      copies.push_back(child);
    }
    for (pid_t child : copies) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "calls not answered with the lock's error: " << WEXITSTATUS(status);
    }
    EXPECT_EQ(read_bytes(registry_path(home.path())), registry_before);
    EXPECT_EQ(read_bytes(home.auth()), auth_before);
    EXPECT_EQ(load_registry(home.path())->accounts.size(), 1u);
  }
}

// A fault while the lock is held ends that holder with its error; both the
// in-process lock and the file lock are free for the next holder.
TEST(StorageLockFile, AFaultOfAHolderFreesBothLocks) {
  TempHome home;
  AppState state;
  state.codex_home = home.path();
  const Status faulted =
      with_storage_lock(state, []() -> Status { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error(), "Internal error: disk on fire.");

  // flock locks belong to an open file: a second open of the lock file gets
  // the lock at once only when the holder let go of it.
  UniqueFd other(::open((home.accounts() / ".storage.lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);

  bool ran = false;
  const Status next = with_storage_lock(state, [&ran]() -> Status {
    ran = true;
    return ok_status();
  });
  EXPECT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace trellick::testing
