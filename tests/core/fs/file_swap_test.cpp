// Swapping a new auth.json in while another program (Codex) may replace it at
// any moment: the swap hands back exactly what it displaced, and an undo
// never throws away what a later writer put in place.

#include "core/fs/file_swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/fs_steps.h"
#include "core/fs/open_writers.h"
#include "core/fs/unique_fd.h"
#include "support/codex_writes.h"
#include "support/fs_step_script.h"
#include "support/refused_exchange.h"
#include "support/temp_home.h"

namespace trellick::testing {
namespace {

// What "Codex" does right before the exchange: called once at the first
// synced temporary file, the instant before the new file takes its place.
std::function<void()> g_before_exchange;

void step_hook(FsStep step, const std::filesystem::path&) {
  if (step != FsStep::kSynced || !g_before_exchange) return;
  std::function<void()> once = std::move(g_before_exchange);
  g_before_exchange = nullptr;
  once();
}

class FileSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home.accounts());
    set_fs_step_hook(step_hook);
  }
  void TearDown() override {
    set_fs_step_hook(nullptr);
    g_before_exchange = nullptr;
  }
  Result<FileSwap> swap_in(const std::string& bytes) {
    return FileSwap::swap_in(home.auth(), bytes, 0600, home.accounts());
  }
  // Nothing but `names` is left in the home (no temporary name).
  void expect_only(std::vector<std::string> names) {
    names.push_back("accounts");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(home.path()), names);
  }

  TempHome home;
};

// Where the file system cannot exchange, the file gets a second name just
// before the plain rename: a write that came before it is still handed back,
// in the displaced file itself.
TEST_F(FileSwapTest, WhatIsDisplacedIsWhatWasInPlaceAtTheExchange) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "no exchange on this file system");
    std::optional<RefusedExchange> refused;
    if (!exchange) refused.emplace();
    write_bytes(home.auth(), "read by the caller");
    g_before_exchange = [this] {
      ASSERT_TRUE(write_like_codex(home.auth(), "refreshed by codex"));
    };
    {
      Result<FileSwap> swap = swap_in("new");
      ASSERT_TRUE(swap.ok()) << swap.error();
      ASSERT_TRUE(swap->displaced().has_value());
      EXPECT_EQ(swap->displaced()->bytes, "refreshed by codex");
      // It lies under a name of its own until the swap goes.
      EXPECT_TRUE(swap->displaced()->own_inode);
      EXPECT_EQ(read_bytes(swap->displaced()->path), "refreshed by codex");
      EXPECT_EQ(read_bytes(home.auth()), "new");
      EXPECT_EQ(file_mode(home.auth()), 0600u);
    }
    if (refused) {
      EXPECT_GT(refused->refused(), 0);
    }
    expect_only({"auth.json"});
  }
}

// Codex saving in place opened auth.json (O_TRUNC) before the swap and
// writes after it: its bytes land in the displaced file, which is read only
// once that writer has closed it, and an undo brings exactly that file back.
TEST_F(FileSwapTest, AnInPlaceSaveBegunBeforeTheSwapIsWaitedFor) {
  struct Case {
    const char* what;
    bool write_after_exchange;  // part of the save lands right after the rename
    bool undo;
  };
  const Case cases[] = {
      {"written while the swap waits", false, false},
      {"half written at the rename, finished while the swap waits", true, false},
      {"then undone", true, true},
  };
  for (const bool exchange : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (exchange ? "" : ", no exchange on this file system"));
      std::optional<RefusedExchange> refused;
      if (!exchange) refused.emplace();
      write_bytes(home.auth(), "read by the caller");
      std::optional<InPlaceSave> codex;
      int waits = 0;
      FsStepScript script([&](FsStep step, const std::filesystem::path& path) {
        const std::string name = path.filename().string();
        if (step == FsStep::kSynced && name.starts_with("auth.json.tmp.") && !codex) {
          codex.emplace(home.auth());
          ASSERT_TRUE(codex->opened());
        } else if (step == FsStep::kRenamed && path == home.auth() && codex &&
                   c.write_after_exchange) {
          codex->write("refreshed ");
        } else if (step == FsStep::kAwaitingWriter && codex) {
          ++waits;
          codex->finish(c.write_after_exchange ? "in place" : "refreshed in place");
        }
      });
      {
        Result<FileSwap> swap = swap_in("new");
        ASSERT_TRUE(swap.ok()) << swap.error();
        ASSERT_TRUE(codex.has_value());
        EXPECT_EQ(waits, 1);
        ASSERT_TRUE(swap->displaced().has_value());
        EXPECT_EQ(swap->displaced()->bytes, "refreshed in place");
        EXPECT_TRUE(swap->displaced()->own_inode);
        EXPECT_EQ(read_bytes(swap->displaced()->path), "refreshed in place");
        EXPECT_EQ(read_bytes(home.auth()), "new");
        if (c.undo) {
          ASSERT_TRUE(swap->undo().ok());
          EXPECT_EQ(read_bytes(home.auth()), "refreshed in place");
        }
      }
      if (refused) {
        EXPECT_GT(refused->refused(), 0);
      }
      expect_only({"auth.json"});
    }
  }
}

// A writer that keeps the file open past the wait is given up on; one that
// has closed it is no reason to wait at all.
TEST(LastWriter, IsWaitedForOnlyWhileItHoldsTheFile) {
  TempHome home;
  const std::filesystem::path file = home.path() / "f";
  write_bytes(file, "x");
  UniqueFd reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  EXPECT_TRUE(await_last_writer(reader.get(), file, std::chrono::milliseconds(0)));
  {
    InPlaceSave writer(file);
    ASSERT_TRUE(writer.opened());
    EXPECT_FALSE(await_last_writer(reader.get(), file, std::chrono::milliseconds(0)));
  }
  EXPECT_TRUE(await_last_writer(reader.get(), file, std::chrono::milliseconds(0)));
}

// The lease held for that look, from the process's own fd on the file.
int lease_fd(const std::filesystem::path& file) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) != file) continue;
    const int fd = std::stoi(entry.path().filename().string());
    if (::fcntl(fd, F_GETLEASE) == F_RDLCK) return fd;
  }
  return -1;
}

std::filesystem::path g_leased;

// A writer opens the file while the look holds its lease: the hook returns
// once the kernel has broken the lease (and signalled its holder).
void open_while_leased(FsStep step, const std::filesystem::path& path) {
  if (step != FsStep::kLeaseHeld || path != g_leased) return;
  set_fs_step_hook(nullptr);
  const int fd = lease_fd(path);
  if (fd < 0) std::_Exit(3);
  std::thread writer([&] { InPlaceSave save(path); });
  while (::fcntl(fd, F_GETLEASE) != F_UNLCK) {
  }
  // Given up with the lease; the writer's open goes on.
  (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
  writer.join();
}

// Codex opening auth.json in the instant the look holds its lease breaks the
// lease; the program must live through the kernel's notice of that.
TEST(LastWriter, AWriterThatBreaksTheLeaseEndsNothing) {
  TempHome home;
  g_leased = home.path() / "f";
  write_bytes(g_leased, "x");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    set_fs_step_hook(&open_while_leased);
    UniqueFd reader(::open(g_leased.c_str(), O_RDONLY | O_CLOEXEC));
    (void)await_last_writer(reader.get(), g_leased, std::chrono::milliseconds(0));
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST_F(FileSwapTest, UndoPutsTheDisplacedFileBackUnlessAWriterCameAfter) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // nothing: no file in place
    std::optional<std::string> later;   // a writer's file after the swap
    std::optional<std::string> after_undo;
  };
  const Case cases[] = {
      {"a file was there", "old", std::nullopt, "old"},
      {"a writer replaced the new file", "old", "later", "later"},
      {"nothing was there", std::nullopt, std::nullopt, std::nullopt},
      {"nothing was there, then a writer", std::nullopt, "later", "later"},
  };
  for (const bool exchange : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (exchange ? "" : ", no exchange on this file system"));
      std::optional<RefusedExchange> refused;
      if (!exchange) refused.emplace();
      std::filesystem::remove(home.auth());
      if (c.before) write_bytes(home.auth(), *c.before);
      {
        Result<FileSwap> swap = swap_in("new");
        ASSERT_TRUE(swap.ok()) << swap.error();
        EXPECT_EQ(swap->displaced().has_value(), c.before.has_value());
        if (c.later) {
          ASSERT_TRUE(write_like_codex(home.auth(), *c.later));
        }
        ASSERT_TRUE(swap->undo().ok());
      }
      if (c.after_undo) {
        EXPECT_EQ(read_bytes(home.auth()), *c.after_undo);
        expect_only({"auth.json"});
      } else {
        expect_only({});
      }
    }
  }
}

// auth.json linked to an account's snapshot: the link itself is replaced,
// the snapshot keeps its bytes, and what the link showed is what the swap
// displaced.
TEST_F(FileSwapTest, ALinkIntoTheOwnFolderIsReplacedAndItsFileStays) {
  const std::filesystem::path snapshot = home.accounts() / "a.auth.json";
  write_bytes(snapshot, "account a");
  std::filesystem::create_symlink("accounts/a.auth.json", home.auth());
  {
    Result<FileSwap> swap = swap_in("account b");
    ASSERT_TRUE(swap.ok()) << swap.error();
    ASSERT_TRUE(swap->displaced().has_value());
    EXPECT_EQ(swap->displaced()->bytes, "account a");
    EXPECT_FALSE(swap->displaced()->own_inode);
  }
  EXPECT_FALSE(std::filesystem::is_symlink(home.auth()));
  EXPECT_EQ(read_bytes(home.auth()), "account b");
  EXPECT_EQ(read_bytes(snapshot), "account a");
  expect_only({"auth.json"});
}

TEST_F(FileSwapTest, ADirectoryFoundInPlaceIsPutBackAndRefused) {
  write_bytes(home.auth(), "old");
  g_before_exchange = [this] {
    std::filesystem::remove(home.auth());
    std::filesystem::create_directories(home.auth() / "inside");
  };
  Result<FileSwap> swap = swap_in("new");
  ASSERT_FALSE(swap.ok());
  EXPECT_EQ(swap.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(home.auth() / "inside"));
  expect_only({"auth.json"});
}

}  // namespace
}  // namespace trellick::testing
