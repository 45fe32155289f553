#include "core/fs/backups.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::backups_of;
using testing::read_bytes;
using testing::set_mtime;
using testing::TempHome;
using testing::write_bytes;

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

}  // namespace
}  // namespace trellick
