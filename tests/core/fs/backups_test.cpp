/*
 * Tests the backup helpers that keep a copy of a file in the accounts directory before the file is
 * overwritten. The cases cover which names count as copies, when no copy is made, and how a copy
 * keeps the old bytes, modification time and privacy across the writer's rename. They also check
 * that a failed write leaves no copy sharing the live file's inode, and that pruning keeps the
 * newest copies by modification time. Pruning must spare look-alike names and the fresh copy, and
 * must notice changes made to the directory between calls.
 */
#include "core/fs/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/codex_config/config_sync.h"
#include "core/model/registry_model.h"
#include "core/registry/registry_store.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::backups_of;
using testing::FileSizeLimit;
using testing::read_bytes;
using testing::set_mtime;
using testing::TempHome;
using testing::write_bytes;

// A copy name is the base name, ".bak.", eight digits, '-', six digits, and optionally '.'
// followed by one or more digits. Any other suffix, separator, prefix or base name fails the
// match.
TEST(BackupName, OnlyExactCopyNamesMatch) {
  struct Case {
    const char* file;
    bool matches;
  } cases[] = {
      {"auth.json.bak.20250102-030405", true},
      {"auth.json.bak.20250102-030405.1", true},
      {"auth.json.bak.20250102-030405.12", true},
      {"auth.json.bak.20250102-030405.", false},
      {"auth.json.bak.20250102-030405.x", false},
      {"auth.json.bak.20250102-030405.1.auth.json", false},
      {"auth.json.old.bak.1", false},
      {"auth.json.bak.2025010-030405", false},
      {"auth.json.bak.20250102_030405", false},
      {"xauth.json.bak.20250102-030405", false},
      {"registry.json.bak.20250102-030405", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(is_backup_copy_name(c.file, "auth.json"), c.matches);
  }
}

// backup_file compares the source's bytes with the new text. If there is no source, or the bytes
// are equal, no copy is made and the accounts directory is not even created. Only differing bytes
// produce a copy, and that copy holds the old content.
TEST(BackupFile, SkipsMissingSourceAndEqualBytes) {
  TempHome home;
  const auto auth = home.path() / "auth.json";
  ASSERT_TRUE(backup_file(home.path(), auth, "auth.json", std::string_view("x")).ok());
  EXPECT_FALSE(std::filesystem::exists(home.accounts()));
  write_bytes(auth, "same");
  ASSERT_TRUE(backup_file(home.path(), auth, "auth.json", std::string_view("same")).ok());
  EXPECT_FALSE(std::filesystem::exists(home.accounts()));
  ASSERT_TRUE(backup_file(home.path(), auth, "auth.json", std::string_view("other")).ok());
  auto copies = backups_of(home.accounts(), "auth.json");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_bytes(home.accounts() / copies[0]), "same");
}

// A copy made for a writer about to rename over its source holds the bytes
// compared, with the source's modification time, and is private, however it
// was made; a private regular file becomes the copy itself, so the copy
// survives the rename as the old inode.
TEST(BackupFile, ACopyBeforeARenameHoldsTheReplacedBytesPrivately) {
  struct Case {
    const char* what;
    mode_t mode;
    bool through_link;  // auth.json is a link to a file elsewhere in the home
    bool shares_inode;
  };
  // A 0600 file is hard-linked as the copy, so it shares the inode. A group-readable file is
  // copied into a new private file instead, which the 077 mask check confirms.
  const Case cases[] = {
      {"private file", 0600, false, true},
      {"group-readable file", 0640, false, false},
      {"private file behind the user's link", 0600, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const auto auth = home.path() / "auth.json";
    // With through_link set, the symlink is followed, so the copy is made from the target file and
    // not from the link.
    const auto target = c.through_link ? home.path() / "kept" / "auth.json" : auth;
    std::filesystem::create_directories(target.parent_path());
    write_bytes(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    set_mtime(target, 1000);
    if (c.through_link) std::filesystem::create_symlink(target, auth);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    LinkedBackup linked;
    // Passing a LinkedBackup lets the test call keep() once the rename has succeeded. The next
    // test covers a write that fails after a linked copy was made.
    ASSERT_TRUE(
        backup_file(home.path(), auth, "auth.json", std::string_view("new"), {}, nullptr, &linked)
            .ok());
    auto copies = backups_of(home.accounts(), "auth.json");
    ASSERT_EQ(copies.size(), 1u);
    const auto copy = home.accounts() / copies[0];
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000);
    // Comparing inodes shows whether the copy was hard-linked or written afresh.
    EXPECT_EQ(st.st_ino == before.st_ino, c.shares_inode);

    // The writer's rename (as write_user_file does it: beside the target).
    const auto temp = target.parent_path() / "auth.json.new";
    write_bytes(temp, "new");
    // After the rename the target name points at the new inode, so a hard-linked copy still names
    // the old one and reads "old".
    ASSERT_EQ(::rename(temp.c_str(), target.c_str()), 0);
    linked.keep();
    EXPECT_EQ(read_bytes(copy), "old");
    EXPECT_EQ(read_bytes(auth), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(auth) == c.through_link);
  }
}

// A copy that is a second name of the live file must not outlive a write
// that failed after it: the live file stays, and an in-place write to it
// (Codex's, a user's editor) would change the "backup" too.
TEST(BackupFile, AFailedWriteAfterALinkedCopyLeavesNoSecondNameOfTheLiveFile) {
  struct Case {
    const char* what;
    std::string name;
    std::function<std::filesystem::path(const TempHome&)> seed;
    std::function<Status(const TempHome&)> write;
  };
  // At 4096 bytes the new text exceeds the 2048-byte file size limit set below, so writing it
  // fails while the smaller files still fit.
  const std::string grown(4096, 'x');
  const Case cases[] = {
      {"registry.json", "registry.json",
       [](const TempHome& home) {
         Registry registry;
         EXPECT_TRUE(save_registry(home.path(), registry).ok());
         return registry_path(home.path());
       },
       [&grown](const TempHome& home) {
         Registry registry;
         registry.extra["grown"] = grown;
         return save_registry(home.path(), registry);
       }},
      {"config.toml", "config.toml",
       [](const TempHome& home) {
         write_bytes(home.config(), "model = \"o3\"\n");
         ::chmod(home.config().c_str(), 0600);
         return home.config();
       },
       [&grown](const TempHome& home) {
         Provider provider;
         provider.id = "example";
         provider.base_url = "https://api.example.org/v1/" + grown;
         provider.model = "gpt-5.6-sol";
         return sync_codex_config(home.path(), provider);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    std::filesystem::create_directories(home.accounts());
    const std::filesystem::path live = c.seed(home);
    const std::string before = read_bytes(live);
    Status written = ok_status();
    {
      // Room for the old bytes and the small files written on the way (a
      // model catalog), not for the grown new text.
      FileSizeLimit limit(2048);
      // The limit is scoped, so it is lifted again before the checks read and stat files.
      written = c.write(home);
    }
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_EQ(read_bytes(live), before);
    struct stat live_state {};
    ASSERT_EQ(::stat(live.c_str(), &live_state), 0);
    // A link count of 1 shows that no backup name still links the live file after the failure. The
    // loop then checks that every remaining copy has a different inode.
    EXPECT_EQ(live_state.st_nlink, 1u);
    for (const std::string& copy : backups_of(home.accounts(), c.name)) {
      struct stat copy_state {};
      ASSERT_EQ(::stat((home.accounts() / copy).c_str(), &copy_state), 0);
      EXPECT_NE(copy_state.st_ino, live_state.st_ino) << copy;
    }
  }
}

// Five stamped copies plus the new one make six, so pruning removes one. The fresh copy survives
// even though its time of 100 is older than all the others. The copy with time 2000 goes. The
// look-alikes stay despite their time of 1 because they do not match the copy pattern.
TEST(BackupFile, PruningSparesLookalikesAndTheFreshCopy) {
  TempHome home;
  const auto dir = home.accounts();
  // Five older copies with newer content times than the source.
  for (int i = 0; i < 5; ++i) {
    auto p = dir / ("auth.json.bak.20200101-00000" + std::to_string(i));
    write_bytes(p, "old" + std::to_string(i));
    set_mtime(p, 2000 + i);
  }
  // Files a loose prefix match would take for copies.
  const std::vector<std::string> lookalikes = {
      "auth.json.old.bak.1", "auth.json.bak.20200101-000000.auth.json", "auth.json.bak.notes"};
  for (const auto& name : lookalikes) {
    write_bytes(dir / name, "user data");
    set_mtime(dir / name, 1);
  }
  const auto auth = home.path() / "auth.json";
  write_bytes(auth, "current");
  set_mtime(auth, 100);  // older than every copy

  ASSERT_TRUE(backup_file(home.path(), auth, "auth.json", std::string_view("new")).ok());
  for (const auto& name : lookalikes) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  auto copies = backups_of(dir, "auth.json");
  ASSERT_EQ(copies.size(), 5u);
  bool fresh_kept = false;
  for (const auto& name : copies) fresh_kept |= read_bytes(dir / name) == "current";
  EXPECT_TRUE(fresh_kept);
  EXPECT_FALSE(std::filesystem::exists(dir / "auth.json.bak.20200101-000000"));  // oldest
}

// Pruning works from what it learnt of the accounts directory earlier, not
// from a listing on every copy: whatever another process or the user did to
// the copies meanwhile must count as if the directory had been listed again.
TEST(BackupFile, PruningSeesCopiesChangedBehindItsBack) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& dir)> change;
    std::vector<std::string> kept;  // besides the two fresh copies
  };
  const std::string stamp = "auth.json.bak.20200101-00000";
  // Pruning keeps five copies, ordered by modification time. In the first row, for example, seven
  // exist after the second backup: stamps 1 to 4 (2001 to 2004), the new copy at 8000, and the
  // fresh ones at 9000 and 9100. The two oldest, at 2001 and 2002, are dropped.
  const Case cases[] = {
      {"a newer copy appears",
       [&](const std::filesystem::path& dir) {
         write_bytes(dir / "auth.json.bak.20300101-000000", "theirs");
         set_mtime(dir / "auth.json.bak.20300101-000000", 8000);
       },
       {"auth.json.bak.20300101-000000", stamp + "4", stamp + "3"}},
      {"copies are deleted",
       [&](const std::filesystem::path& dir) {
         std::filesystem::remove(dir / (stamp + "3"));
         std::filesystem::remove(dir / (stamp + "4"));
       },
       {stamp + "1", stamp + "2"}},
      {"an old copy gets a new time",
       [&](const std::filesystem::path& dir) { set_mtime(dir / (stamp + "1"), 8500); },
       {stamp + "1", stamp + "4", stamp + "3"}},
      {"the directory is replaced",
       [&](const std::filesystem::path& dir) {
         std::filesystem::remove_all(dir);
         std::filesystem::create_directory(dir);
         std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
         for (int i = 0; i < 6; ++i) {
           write_bytes(dir / ("auth.json.bak.20250101-00000" + std::to_string(i)), "new");
           set_mtime(dir / ("auth.json.bak.20250101-00000" + std::to_string(i)), 3000 + i);
         }
       },
       {"auth.json.bak.20250101-000005", "auth.json.bak.20250101-000004",
        "auth.json.bak.20250101-000003", "auth.json.bak.20250101-000002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const auto dir = home.accounts();
    for (int i = 0; i < 5; ++i) {
      write_bytes(dir / (stamp + std::to_string(i)), "old" + std::to_string(i));
      set_mtime(dir / (stamp + std::to_string(i)), 2000 + i);
    }
    const auto auth = home.path() / "auth.json";
    write_bytes(auth, "first");
    set_mtime(auth, 9000);
    // The first backup adds the "first" copy at 9000 and prunes back to five, removing the stamp-0
    // copy at 2000.
    ASSERT_TRUE(backup_file(home.path(), auth, "auth.json", std::string_view("second")).ok());
    ASSERT_EQ(backups_of(dir, "auth.json").size(), 5u);
    EXPECT_FALSE(std::filesystem::exists(dir / (stamp + "0")));

    c.change(dir);
    write_bytes(auth, "second");
    set_mtime(auth, 9100);
    // A source time of 9100 makes the second fresh copy the newest of all.
    ASSERT_TRUE(backup_file(home.path(), auth, "auth.json", std::string_view("third")).ok());

    std::vector<std::string> expected = c.kept;
    std::vector<std::string> fresh;
    for (const std::string& name : backups_of(dir, "auth.json")) {
      const std::string bytes = read_bytes(dir / name);
      if (bytes == "first" || bytes == "second") {
        fresh.push_back(bytes);
      } else {
        EXPECT_NE(std::find(expected.begin(), expected.end(), name), expected.end()) << name;
        // Each matched name is erased, so anything left in expected is a copy that pruning removed
        // but should have kept.
        expected.erase(std::remove(expected.begin(), expected.end(), name), expected.end());
      }
    }
    EXPECT_TRUE(expected.empty()) << "missing " << (expected.empty() ? "" : expected.front());
    // Replacing the directory deletes the first fresh copy, so only the one written by the second
    // backup remains among the five kept.
    const size_t fresh_expected = std::string(c.name) == "the directory is replaced" ? 1u : 2u;
    EXPECT_EQ(fresh.size(), fresh_expected);
  }
}

}  // namespace
}  // namespace trellick
