/*
 * Exercises the private file helpers against a temporary home. Both plain and unnamed-file writes
 * create missing parent folders, end at mode 0600 even over a wider file, and leave no second name
 * beside the target. A directory in the path's place is reported as an OS error text rather than
 * thrown. Removing a missing file counts as success, reads report a directory as failed, and the
 * accounts folder is narrowed to 0700 each time it is ensured.
 */
#include "core/fs/private_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/accounts_dir.h"
#include "core/fs/file_read.h"
#include "core/fs/os_error.h"
#include "core/fs/unnamed_files.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::backups_of;
using testing::file_mode;
using testing::names_in;
using testing::read_bytes;
using testing::set_mtime;
using testing::TempHome;
using testing::write_bytes;

TEST(PrivateFiles, WriteCreatesParentsAndNarrowsMode) {
  TempHome home;
  const auto path = home.path() / "deep" / "er" / "file.json";
  ASSERT_TRUE(write_private_file(path, "one").ok());
  EXPECT_EQ(file_mode(path), 0600u);
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  // The file was widened to 0644 first, so the check below shows a rewrite narrows the mode again
  // rather than keeping what it found.
  ASSERT_TRUE(write_private_file(path, "2").ok());
  EXPECT_EQ(read_bytes(path), "2");
  EXPECT_EQ(file_mode(path), 0600u);

  const auto atomic = home.path() / "atomic" / "x.json";
  ASSERT_TRUE(write_private_file_unnamed(atomic, "a", home.accounts()).ok());
  // The second write replaces the first at the same path, and the folder then holds only x.json,
  // so no temporary name outlives either write.
  ASSERT_TRUE(write_private_file_unnamed(atomic, "bb", home.accounts()).ok());
  EXPECT_EQ(read_bytes(atomic), "bb");
  EXPECT_EQ(file_mode(atomic), 0600u);
  EXPECT_EQ(names_in(atomic.parent_path()), std::vector<std::string>{"x.json"});

  // A directory in the way is an OS error with its number, never a throw.
  std::filesystem::create_directories(home.path() / "dir");
  auto refused = write_private_file(home.path() / "dir", "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  // The unnamed write is refused too, and the directory stays empty, so no unnamed file was linked
  // inside it.
  auto atomic_refused = write_private_file_unnamed(home.path() / "dir", "x", home.accounts());
  ASSERT_FALSE(atomic_refused.ok());
  EXPECT_EQ(names_in(home.path() / "dir").size(), 0u);
}

TEST(PrivateFiles, RemoveReadAndErrorTexts) {
  TempHome home;
  // A file that is not there counts as already removed, so the call succeeds.
  EXPECT_TRUE(remove_file_if_exists(home.path() / "missing").ok());
  write_bytes(home.path() / "f", "x");
  EXPECT_TRUE(remove_file_if_exists(home.path() / "f").ok());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "f"));

  EXPECT_EQ(read_file(home.path() / "missing").status, ReadStatus::kNotFound);
  FileRead dir = read_file(home.path());
  EXPECT_EQ(dir.status, ReadStatus::kFailed);
  EXPECT_EQ(dir.error, "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");

  ASSERT_TRUE(ensure_accounts_dir(home.path()).ok());
  std::filesystem::permissions(home.accounts(), std::filesystem::perms(0755));
  // A second call on a folder that already exists but was widened to 0755 still sets it back to
  // 0700.
  ASSERT_TRUE(ensure_accounts_dir(home.path()).ok());
  EXPECT_EQ(file_mode(home.accounts()), 0700u);
}

}  // namespace
}  // namespace trellick
