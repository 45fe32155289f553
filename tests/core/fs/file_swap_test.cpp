// Swapping a new auth.json in while another program (Codex) may replace it at
// any moment: the swap hands back exactly what it displaced, and an undo
// never throws away what a later writer put in place.

#include "core/fs/file_swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fs/fs_steps.h"
#include "support/codex_writes.h"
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

// Where the file system cannot exchange, the file is read again just before
// the plain rename: a write that came before that read is still handed back.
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
      EXPECT_EQ(swap->displaced()->own_inode, exchange);
      // With an exchange it lies under a name of its own until the swap goes.
      if (exchange) {
        EXPECT_EQ(read_bytes(swap->displaced()->path), "refreshed by codex");
      }
      EXPECT_EQ(read_bytes(home.auth()), "new");
      EXPECT_EQ(file_mode(home.auth()), 0600u);
    }
    if (refused) {
      EXPECT_GT(refused->refused(), 0);
    }
    expect_only({"auth.json"});
  }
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
