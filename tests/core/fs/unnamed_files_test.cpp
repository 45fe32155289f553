// An export holds every credential: killed at any step of its write, or
// failing, it leaves no file under a name, once the next start has run.

#include "core/fs/unnamed_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/setup.h"
#include "core/fs/fs_steps.h"
#include "core/fs/leftovers.h"
#include "core/registry/registry_store.h"
#include "core/state/app_state.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace trellick::testing {
namespace {

std::atomic<long> g_steps_left{-1};
std::atomic<long> g_steps_seen{0};

// Counts every write step; dies at the chosen one as a crash would.
void step_hook(FsStep, const std::filesystem::path&) {
  g_steps_seen.fetch_add(1);
  if (g_steps_left.fetch_sub(1) == 1) ::raise(SIGKILL);
}

const std::string kExport = "{\"auths\": {\"a\": {\"refresh_token\": \"secret\"}}}\n";

struct Scenario {
  const char* what;
  TempName temp;
  bool replaces;  // an older export is already at the chosen path
};
constexpr Scenario kScenarios[] = {
    {"unnamed, new file", TempName::kUnnamedWherePossible, false},
    {"unnamed, replacing a file", TempName::kUnnamedWherePossible, true},
    {"named temporary, new file", TempName::kNamed, false},
    {"named temporary, replacing a file", TempName::kNamed, true},
};

class UnnamedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home.accounts()); }
  std::filesystem::path folder() const { return home.path() / "chosen"; }
  std::filesystem::path target() const { return folder() / "export.json"; }
  void prepare(const Scenario& s) {
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    if (s.replaces) write_bytes(target(), "older export");
  }
  Status write(const Scenario& s) {
    return write_private_file_unnamed(target(), kExport, home.accounts(), s.temp);
  }
  // The chosen folder holds the old or the new file (or none when there was
  // none), never anything else; the accounts folder holds no record.
  void expect_clean(const Scenario& s) {
    const std::vector<std::string> names = names_in(folder());
    if (names.empty()) {
      EXPECT_FALSE(s.replaces);
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"export.json"});
      const std::string bytes = read_bytes(target());
      EXPECT_TRUE(bytes == kExport || (s.replaces && bytes == "older export")) << bytes;
      if (bytes == kExport) {
        EXPECT_EQ(file_mode(target()), 0600u);
      }
    }
    EXPECT_EQ(names_in(home.accounts()), std::vector<std::string>{});
  }

  // What the program does when it starts on this home.
  void next_start() {
    AppState state;
    state.codex_home = home.path();
    ASSERT_TRUE(setup_app(state).ok());
    shutdown_app(state);
    std::filesystem::remove(registry_path(home.path()));
    std::filesystem::remove(home.accounts() / ".storage.lock");
  }

  TempHome home;
};

TEST_F(UnnamedFilesTest, KilledAtAnyStepLeavesNoOtherNameOnceTheNextStartRan) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.what);
    prepare(s);
    g_steps_seen = 0;
    g_steps_left = -1;
    set_fs_step_hook(step_hook);
    ASSERT_TRUE(write(s).ok());
    set_fs_step_hook(nullptr);
    expect_clean(s);
    const long total = g_steps_seen.load();
    ASSERT_GE(total, 3);

    for (long step = 1; step <= total; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step) + " of " + std::to_string(total));
      prepare(s);
      ::fflush(nullptr);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        g_steps_left = step;
        set_fs_step_hook(step_hook);
        (void)write(s);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      // Unnamed until complete: nothing to clean up even before a start.
      if (s.temp == TempName::kUnnamedWherePossible && !s.replaces) expect_clean(s);
      next_start();
      expect_clean(s);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(UnnamedFilesTest, AFailedWriteLeavesNoName) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.what);
    prepare(s);
    Status written = ok_status();
    {
      FileSizeLimit limit(kExport.size() / 2);
      written = write(s);
    }
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    expect_clean(s);
    if (s.replaces) {
      EXPECT_EQ(read_bytes(target()), "older export");
    }
  }
}

// A record names the file its writer was writing; one whose writer is still
// running, or that names anything but such a temporary file, removes nothing.
TEST_F(UnnamedFilesTest, OnlyAbandonedTemporaryFilesOfTheirOwnWriterGo) {
  std::filesystem::create_directories(folder());
  const std::string dead_pid = "999999999";
  struct Case {
    const char* what;
    std::string pid;
    std::string temp_name;
    bool removed;
  };
  const Case cases[] = {
      {"its dead writer's temporary file", dead_pid, "export.json.tmp." + dead_pid + ".1", true},
      {"a running writer's file", std::to_string(::getpid()),
       "export.json.tmp." + std::to_string(::getpid()) + ".1", false},
      {"another writer's name", dead_pid, "export.json.tmp.12.1", false},
      {"a file of the user's", dead_pid, "export.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path temp = folder() / c.temp_name;
    write_bytes(temp, "x");
    const std::filesystem::path record =
        home.accounts() / (std::string(kTempRecordPrefix) + c.pid + ".0");
    write_bytes(record, temp.string());
    remove_abandoned_temps(home.accounts());
    EXPECT_EQ(std::filesystem::exists(temp), !c.removed);
    EXPECT_EQ(std::filesystem::exists(record), !c.removed && c.pid != dead_pid);
    std::filesystem::remove(temp);
    std::filesystem::remove(record);
  }
}

}  // namespace
}  // namespace trellick::testing
