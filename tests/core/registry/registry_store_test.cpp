#include "core/registry/registry_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "core/registry/temp_home.h"
#include "core/util/time_format.h"

namespace trellick {
namespace {

using testing::file_mode;
using testing::file_mtime;
using testing::read_bytes;
using testing::set_mtime;
using testing::TempHome;
using testing::write_bytes;

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> backups_of(const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& file : names_in(dir)) {
    if (is_backup_copy_name(file, name)) out.push_back(file);
  }
  return out;
}

Registry registry_with_alias(const std::string& alias) {
  Registry r;
  Account a;
  a.account_key = "k";
  a.alias = alias;
  r.accounts.push_back(a);
  return r;
}

const char kTruncated[] = "{\n  \"schema_version\": 5,\n  \"accounts\": [";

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

TEST(SaveRegistry, CreatesPrivateFileWithoutBackup) {
  TempHome home;
  Registry r = registry_with_alias("a");
  r.schema_version = 3;
  ASSERT_TRUE(save_registry(home.path(), r).ok());
  EXPECT_EQ(r.schema_version, 5u);
  EXPECT_EQ(file_mode(home.accounts()), 0700u);
  EXPECT_EQ(file_mode(registry_path(home.path())), 0600u);
  EXPECT_EQ(names_in(home.accounts()), std::vector<std::string>{"registry.json"});
  EXPECT_EQ(read_bytes(registry_path(home.path())), registry_to_file_text(r));
}

TEST(SaveRegistry, UnchangedSaveRewritesNothing) {
  TempHome home;
  Registry r = registry_with_alias("a");
  ASSERT_TRUE(save_registry(home.path(), r).ok());
  const auto path = registry_path(home.path());
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  set_mtime(path, 1000000000);

  auto loaded = load_registry(home.path());
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(save_registry(home.path(), *loaded).ok());
  EXPECT_EQ(file_mtime(path).tv_sec, 1000000000);
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(names_in(home.accounts()), std::vector<std::string>{"registry.json"});
}

TEST(SaveRegistry, ChangedSaveBacksUpPreviousBytesWithCounter) {
  // Stamps have whole seconds; retry if a second boundary splits the saves.
  for (int attempt = 0; attempt < 3; ++attempt) {
    TempHome home;
    Registry r = registry_with_alias("v0");
    ASSERT_TRUE(save_registry(home.path(), r).ok());
    const std::string first = read_bytes(registry_path(home.path()));
    const std::string stamp = local_backup_stamp();
    for (int i = 1; i <= 3; ++i) {
      Registry next = registry_with_alias("v" + std::to_string(i));
      ASSERT_TRUE(save_registry(home.path(), next).ok());
    }
    if (local_backup_stamp() != stamp) continue;
    const std::string base = "registry.json.bak." + stamp;
    EXPECT_EQ(backups_of(home.accounts(), "registry.json"),
              (std::vector<std::string>{base, base + ".1", base + ".2"}));
    EXPECT_EQ(read_bytes(home.accounts() / base), first);
    EXPECT_EQ(file_mode(home.accounts() / base), 0600u);
    EXPECT_EQ(names_in(home.accounts()).size(), 4u);  // no temporary file left
    return;
  }
  FAIL() << "clock kept crossing second boundaries";
}

TEST(SaveRegistry, SevenChangesKeepTheFiveNewestCopies) {
  TempHome home;
  const auto path = registry_path(home.path());
  Registry r = registry_with_alias("v0");
  ASSERT_TRUE(save_registry(home.path(), r).ok());
  set_mtime(path, 1000);
  for (int i = 1; i <= 7; ++i) {
    Registry next = registry_with_alias("v" + std::to_string(i));
    ASSERT_TRUE(save_registry(home.path(), next).ok());
    set_mtime(path, 1000 + i);
  }
  auto copies = backups_of(home.accounts(), "registry.json");
  ASSERT_EQ(copies.size(), 5u);
  std::set<int64_t> times;
  for (const auto& name : copies) times.insert(file_mtime(home.accounts() / name).tv_sec);
  // Copies carry their source's mtime: the versions saved at 1002..1006.
  EXPECT_EQ(times, (std::set<int64_t>{1002, 1003, 1004, 1005, 1006}));
}

TEST(SaveRegistry, NeverWritesIntoATemporaryFileThatAlreadyExists) {
  TempHome home;
  Registry first = registry_with_alias("first");
  ASSERT_TRUE(save_registry(home.path(), first).ok());
  // Occupy the temporary names of the coming milliseconds, as a concurrent
  // save in this process would.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::vector<std::filesystem::path> taken;
  for (int i = 0; i < 20; ++i) {
    taken.push_back(home.accounts() / ("registry.json.tmp." + std::to_string(::getpid()) + "." +
                                       std::to_string(now_ms + i)));
    write_bytes(taken.back(), "other writer");
  }
  Registry second = registry_with_alias("second");
  ASSERT_TRUE(save_registry(home.path(), second).ok());
  EXPECT_EQ(read_bytes(registry_path(home.path())), registry_to_file_text(second));
  for (const auto& path : taken) EXPECT_EQ(read_bytes(path), "other writer");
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

TEST(Recovery, TakesTheNewestValidBackup) {
  TempHome home;
  const auto dir = home.accounts();
  write_bytes(dir / "registry.json.bak.20240101-000000",
              registry_to_file_text(registry_with_alias("older")));
  set_mtime(dir / "registry.json.bak.20240101-000000", 1000);
  write_bytes(dir / "registry.json.bak.20240102-000000",
              registry_to_file_text(registry_with_alias("newer")));
  set_mtime(dir / "registry.json.bak.20240102-000000", 2000);
  // Newest of all but refused by the schema guard, and a lookalike that is
  // not a copy at all.
  write_bytes(dir / "registry.json.bak.20240103-000000", R"({"schema_version": 6})");
  set_mtime(dir / "registry.json.bak.20240103-000000", 3000);
  write_bytes(dir / "registry.json.bak.snapshot",
              registry_to_file_text(registry_with_alias("lookalike")));
  set_mtime(dir / "registry.json.bak.snapshot", 4000);
  write_bytes(registry_path(home.path()), kTruncated);

  auto loaded = load_registry_with_recovery(home.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded->changed);
  EXPECT_EQ(loaded->registry.accounts.at(0).alias, "newer");
  EXPECT_EQ(read_bytes(registry_path(home.path())), kTruncated);
  auto copies = backups_of(dir, "registry.json");
  EXPECT_EQ(copies.size(), 4u);
  int damaged_copies = 0;
  for (const auto& name : copies) damaged_copies += read_bytes(dir / name) == kTruncated;
  EXPECT_EQ(damaged_copies, 1);
}

TEST(Recovery, NoUsableBackupGivesTheExactText) {
  TempHome home;
  write_bytes(registry_path(home.path()), kTruncated);
  auto loaded = load_registry_with_recovery(home.path());
  ASSERT_FALSE(loaded.ok());
  auto plain = load_registry(home.path());
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(loaded.error(),
            plain.error() +
                ". The damaged registry was backed up, but no valid registry backup was "
                "available. The original account index was not replaced.");
  EXPECT_EQ(plain.error().rfind("Failed to parse registry.json: parse error at line 3", 0), 0u)
      << plain.error();
  EXPECT_EQ(backups_of(home.accounts(), "registry.json").size(), 1u);
}

TEST(Recovery, RepeatedFailingLoadsDoNotPushOutGoodBackups) {
  TempHome home;
  const auto dir = home.accounts();
  for (int i = 0; i < 5; ++i) {
    auto p = dir / ("registry.json.bak.20240101-00000" + std::to_string(i));
    write_bytes(p, R"({"schema_version": 6})");  // unusable, but not damaged copies
    set_mtime(p, 1000 + i);
  }
  write_bytes(registry_path(home.path()), kTruncated);
  for (int i = 0; i < 8; ++i) {
    ASSERT_FALSE(load_registry_with_recovery(home.path()).ok());
  }
  auto copies = backups_of(dir, "registry.json");
  EXPECT_EQ(copies.size(), 5u);
  int damaged = 0;
  for (const auto& name : copies) damaged += read_bytes(dir / name) == kTruncated;
  EXPECT_EQ(damaged, 1);
}

TEST(Recovery, NewerSchemaIsNeitherBackedUpNorReplaced) {
  TempHome home;
  write_bytes(home.accounts() / "registry.json.bak.20240101-000000",
              registry_to_file_text(registry_with_alias("good")));
  write_bytes(registry_path(home.path()), R"({"schema_version": 6})");
  auto loaded = load_registry_with_recovery(home.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(),
            "Registry schema version 6 is not supported by this app (supports up to 5).");
  EXPECT_EQ(backups_of(home.accounts(), "registry.json").size(), 1u);
}

TEST(PrivateFiles, WriteCreatesParentsAndNarrowsMode) {
  TempHome home;
  const auto path = home.path() / "deep" / "er" / "file.json";
  ASSERT_TRUE(write_private_file(path, "one").ok());
  EXPECT_EQ(file_mode(path), 0600u);
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ASSERT_TRUE(write_private_file(path, "2").ok());
  EXPECT_EQ(read_bytes(path), "2");
  EXPECT_EQ(file_mode(path), 0600u);

  const auto atomic = home.path() / "atomic" / "x.json";
  ASSERT_TRUE(write_private_file_atomic(atomic, "a").ok());
  ASSERT_TRUE(write_private_file_atomic(atomic, "bb").ok());
  EXPECT_EQ(read_bytes(atomic), "bb");
  EXPECT_EQ(file_mode(atomic), 0600u);
  EXPECT_EQ(names_in(atomic.parent_path()), std::vector<std::string>{"x.json"});

  // A directory in the way is an OS error with its number, never a throw.
  std::filesystem::create_directories(home.path() / "dir");
  auto refused = write_private_file(home.path() / "dir", "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  auto atomic_refused = write_private_file_atomic(home.path() / "dir", "x");
  ASSERT_FALSE(atomic_refused.ok());
  EXPECT_EQ(names_in(home.path() / "dir").size(), 0u);
}

TEST(PrivateFiles, RemoveReadAndErrorTexts) {
  TempHome home;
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
  ASSERT_TRUE(ensure_accounts_dir(home.path()).ok());
  EXPECT_EQ(file_mode(home.accounts()), 0700u);
}

}  // namespace
}  // namespace trellick
