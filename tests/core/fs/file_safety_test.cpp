// The file layer's guards: reads that never block and take regular files
// only, links inside the accounts directory refused, the user's own links for
// auth.json and config.toml kept, pruning that spares the last good copy, and
// the cleaning of the program's own leftover temporary files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/backups.h"
#include "core/fs/file_read.h"
#include "core/fs/leftovers.h"
#include "core/fs/private_files.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::file_mode;
using testing::names_in;
using testing::read_bytes;
using testing::set_mtime;
using testing::TempHome;
using testing::write_bytes;

// A pid that surely belongs to no running process: a child that has ended.
long dead_pid() {
  // The child exits at once and the parent reaps it, so the returned pid names no running process
  // unless the kernel reuses it; leftovers carrying it count as a dead writer's.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(FileSafety, ReadsTakeOnlyRegularFilesAndNeverBlock) {
  TempHome home;
  const auto fifo = home.path() / "auth.json";
  // A FIFO with no writer would block a plain open forever, so this test only ends if the read
  // refuses it before opening for data.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto outside = home.path() / "outside.json";
  write_bytes(outside, "{\"secret\":1}");
  const auto link = home.path() / "link.auth.json";
  std::filesystem::create_symlink(outside, link);

  struct Case {
    const char* name;
    FileRead read;
    ReadStatus status;
    std::string text;
  };
  // Every read runs while the table is built, so a blocking read would hang here, not in the loop.
  // The error texts are compared word for word, and a missing file reports errno 2 in the "(os
  // error N)" form.
  const Case cases[] = {
      {"a FIFO is refused at once", read_user_file(fifo), ReadStatus::kFailed,
       "auth.json is not a regular file (a FIFO, socket or device is never read)"},
      {"own files never follow a link", read_file(link), ReadStatus::kFailed,
       "link.auth.json is a symbolic link; the accounts folder holds only this app's own "
       "regular files, so it was not followed"},
      {"the user's files follow it", read_user_file(link), ReadStatus::kOk, ""},
      {"a missing file is not found", read_file(home.path() / "nowhere"), ReadStatus::kNotFound,
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read.status, c.status);
    EXPECT_EQ(c.read.error, c.text);
  }
  // Following the link yields the target's bytes, not the link's text.
  EXPECT_EQ(read_user_file(link).bytes, "{\"secret\":1}");
}

// A link to an outside file and a FIFO both sit where this program's own files belong; every write
// and mode change on them must fail.
TEST(FileSafety, OwnWritesRefuseWhatIsNotARegularFileAndTouchNothingBehindIt) {
  TempHome home;
  const auto outside = home.path() / "outside.json";
  write_bytes(outside, "outside");
  ::chmod(outside.c_str(), 0644);
  const auto link = home.accounts() / "x.auth.json";
  std::filesystem::create_directories(home.accounts());
  std::filesystem::create_symlink(outside, link);
  const auto fifo = home.accounts() / "y.auth.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  for (const auto& path : {link, fifo}) {
    SCOPED_TRACE(path.filename().string());
    EXPECT_FALSE(write_private_file(path, "new").ok());
    EXPECT_FALSE(set_private_mode(path).ok());
  }
  // The outside file keeps its bytes and its 0644 mode, so neither call reached through the link.
  EXPECT_EQ(read_bytes(outside), "outside");
  EXPECT_EQ(file_mode(outside), 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Only the two planted names remain, so the failed writes left no temporary file behind.
  EXPECT_EQ(names_in(home.accounts()), (std::vector<std::string>{"x.auth.json", "y.auth.json"}));

  // A link planted where a private directory of ours belongs.
  const auto outside_dir = home.path() / "outside-dir";
  std::filesystem::create_directories(outside_dir);
  ::chmod(outside_dir.c_str(), 0755);
  std::filesystem::create_symlink(outside_dir, home.accounts() / "model-catalogs");
  // A link where a private directory belongs is refused, so the outside directory never gets a
  // private mode and keeps 0755.
  EXPECT_FALSE(ensure_private_dir(home.accounts() / "model-catalogs", true).ok());
  EXPECT_EQ(file_mode(outside_dir), 0755u);
}

TEST(FileSafety, UserLinksKeepPointingAtTheirReplacedTarget) {
  TempHome home;
  const auto dotfiles = home.path() / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  write_bytes(dotfiles / "config.toml", "old\n");
  ::chmod((dotfiles / "config.toml").c_str(), 0640);
  // This link is relative while the auth.json link below is absolute; writes through both must
  // work.
  std::filesystem::create_symlink("dotfiles/config.toml", home.config());
  write_bytes(dotfiles / "auth.json", "{}");
  ::chmod((dotfiles / "auth.json").c_str(), 0644);
  std::filesystem::create_symlink(dotfiles / "auth.json", home.auth());

  // With no mode given the target keeps its 0640; with 0600 given the target takes that mode.
  ASSERT_TRUE(write_user_file(home.config(), "new\n", std::nullopt, home.accounts()).ok());
  ASSERT_TRUE(write_user_file(home.auth(), "{\"a\":1}", 0600, home.accounts()).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(home.config()));
  EXPECT_TRUE(std::filesystem::is_symlink(home.auth()));
  EXPECT_EQ(read_bytes(dotfiles / "config.toml"), "new\n");
  EXPECT_EQ(file_mode(dotfiles / "config.toml"), 0640u);
  EXPECT_EQ(read_bytes(dotfiles / "auth.json"), "{\"a\":1}");
  EXPECT_EQ(file_mode(dotfiles / "auth.json"), 0600u);
  // The home and the dotfiles folder hold only their first names, so the writes left no temporary
  // file in either.
  EXPECT_EQ(names_in(dotfiles), (std::vector<std::string>{"auth.json", "config.toml"}));
  EXPECT_EQ(names_in(home.path()),
            (std::vector<std::string>{"auth.json", "config.toml", "dotfiles"}));

  // A new file gets 0666 less the umask; a FIFO in the target's place is
  // refused without blocking.
  const mode_t mask = ::umask(022);
  // With umask 022 a new file gets 0666 & ~022 = 0644, the mode checked below. The old mask is
  // restored at once so later tests keep theirs.
  ASSERT_TRUE(write_user_file(home.path() / "fresh.toml", "x", std::nullopt, home.accounts()).ok());
  ::umask(mask);
  EXPECT_EQ(file_mode(home.path() / "fresh.toml"), 0644u);
  ASSERT_EQ(::mkfifo((home.path() / "pipe.toml").c_str(), 0600), 0);
  // Writing to a FIFO fails rather than waiting for a reader.
  EXPECT_FALSE(write_user_file(home.path() / "pipe.toml", "x", std::nullopt, home.accounts()).ok());
}

// A good copy has the oldest mtime, 1000; eight backups of damaged bytes follow at mtimes 2000 to
// 2007.
TEST(FileSafety, PruningSparesTheNewestCopyThatStillParses) {
  TempHome home;
  std::filesystem::create_directories(home.accounts());
  const auto source = home.path() / "registry.json";
  write_bytes(home.accounts() / "registry.json.bak.20200101-000000", "good");
  set_mtime(home.accounts() / "registry.json.bak.20200101-000000", 1000);
  for (int i = 0; i < 8; ++i) {
    write_bytes(source, "damaged " + std::to_string(i));
    set_mtime(source, 2000 + i);
    // The lambda stands for "still parses": only the first copy's bytes pass it.
    ASSERT_TRUE(
        backup_file(home.path(), source, "registry.json", std::nullopt, [](std::string_view bytes) {
          return bytes == "good";
        }).ok());
  }
  const auto copies = testing::backups_of(home.accounts(), "registry.json");
  // The copy count is kBackupsKept plus one, because the good copy is kept beyond the limit.
  EXPECT_EQ(copies.size(), static_cast<size_t>(kBackupsKept) + 1);
  EXPECT_EQ(read_bytes(home.accounts() / "registry.json.bak.20200101-000000"), "good");
}

TEST(FileSafety, OnlyTheProgramsOwnLeftoversOfDeadWritersAreCleaned) {
  TempHome home;
  const auto dir = home.accounts();
  std::filesystem::create_directories(dir);
  const std::string dead = std::to_string(dead_pid());
  const std::string alive = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  // A removed name is one of this program's files or a backup of one, then ".tmp.", a dead pid, a
  // dot and digits only. A live pid, another base name, a missing counter, or a counter with a
  // letter keeps the file.
  const std::vector<Case> cases = {
      {"registry.json.tmp." + dead + ".1700000000000", true},
      {"YTo6Yg.auth.json.tmp." + dead + ".1700000000000", true},
      {"auth.json.bak.20260101-101010.tmp." + dead + ".1", true},
      {"config.toml.tmp." + dead + ".5", true},
      {"registry.json.tmp." + alive + ".1700000000000", false},  // a live writer's
      {"notes.txt.tmp." + dead + ".1700000000000", false},       // not a file of ours
      {"registry.json.tmp." + dead, false},                      // not our naming
      {"registry.json.tmp." + dead + ".12x", false},
      {"registry.json.bak.20260101-101010", false},  // a real copy
      {"YTo6Yg.auth.json", false},
  };
  // Every case is a regular file holding "x".
  for (const auto& c : cases) write_bytes(dir / c.name, "x");
  // A directory and a link with our naming are never touched either.
  std::filesystem::create_directories(dir / ("registry.json.tmp." + dead + ".2"));
  write_bytes(home.path() / "target", "t");
  // The link carries matching naming and a dead pid; the cleaner must neither remove it nor follow
  // it to the target.
  std::filesystem::create_symlink(home.path() / "target", dir / ("auth.json.tmp." + dead + ".3"));

  remove_own_leftovers(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / ("registry.json.tmp." + dead + ".2")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ("auth.json.tmp." + dead + ".3")));
  // The target outside the folder keeps its bytes.
  EXPECT_EQ(read_bytes(home.path() / "target"), "t");
}

}  // namespace
}  // namespace trellick
