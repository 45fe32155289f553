// Files put back as they were when a change of several files fails.

#include "core/fs/file_rollback.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(FileRollback, PutsBackBytesAndAbsenceUnlessCommitted) {
  TempHome home;
  const auto own = home.accounts() / "registry.json";
  const auto created = home.accounts() / "new.auth.json";
  const auto untouched = home.accounts() / "other.auth.json";
  // auth.json is the user's link into a dotfiles folder: put back through it.
  const auto target = home.path() / "dotfiles" / "auth.json";
  write_bytes(own, "before");
  write_bytes(untouched, "same");
  write_bytes(target, "live");
  std::filesystem::create_symlink(target, home.auth());
  const ino_t untouched_inode = inode_of(untouched);

  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "not committed");
    {
      FileRollback rollback;
      rollback.remember(own, FileRollback::Kind::kOwn);
      rollback.remember(created, FileRollback::Kind::kOwn);
      rollback.remember(untouched, FileRollback::Kind::kOwn);
      rollback.remember(home.auth(), FileRollback::Kind::kUser);
      write_bytes(own, "after");
      write_bytes(created, "made");
      write_bytes(target, "replaced");
      rollback.wrote(home.auth());
      if (committed) rollback.commit();
    }
    EXPECT_EQ(read_bytes(own), committed ? "after" : "before");
    EXPECT_EQ(std::filesystem::exists(created), committed);
    EXPECT_EQ(read_bytes(target), committed ? "replaced" : "live");
    EXPECT_TRUE(std::filesystem::is_symlink(home.auth()));
    // A file the change never wrote is not rewritten.
    EXPECT_EQ(inode_of(untouched), untouched_inode);
    // The next round starts from the state before.
    write_bytes(own, "before");
    write_bytes(target, "live");
    std::filesystem::remove(created);
  }
}

// auth.json is Codex's too: what it wrote after the change is never undone,
// nor a file the change did not say it wrote.
TEST(FileRollback, LeavesAUserFileThatSomeoneElseWroteSince) {
  TempHome home;
  write_bytes(home.auth(), "before");
  write_bytes(home.config(), "config before");
  {
    FileRollback rollback;
    rollback.remember(home.auth(), FileRollback::Kind::kUser);
    rollback.remember(home.config(), FileRollback::Kind::kUser);
    write_bytes(home.auth(), "ours");
    rollback.wrote(home.auth());
    write_bytes(home.auth(), "refreshed by Codex");
    write_bytes(home.config(), "edited by the user");
  }
  EXPECT_EQ(read_bytes(home.auth()), "refreshed by Codex");
  EXPECT_EQ(read_bytes(home.config()), "edited by the user");
}

}  // namespace
}  // namespace trellick
