/*
 * Tests for saving registry.json and recovering it when damaged, each in its own TempHome. A save
 * creates a private accounts directory and file, skips the rewrite when the content is unchanged,
 * and backs up the previous bytes under a time-stamp name with a counter suffix. It keeps the five
 * newest copies, never reuses a temporary name that is taken, and removes temporary files left by
 * dead processes. load_registry_with_recovery sets a damaged file aside as a backup and returns
 * the newest usable copy with changed set. It does this only when the plain load's error kind is
 * kDamaged, and otherwise returns that load's error unchanged.
 */
#include "core/registry/registry_store.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include "core/fs/backups.h"
#include "core/util/time_format.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::backups_of;
using testing::file_mode;
using testing::file_mtime;
using testing::names_in;
using testing::read_bytes;
using testing::set_mtime;
using testing::TempHome;
using testing::write_bytes;

// One account with key "k" and no schema version set, so the first save fills the version in on
// the caller's object.
Registry registry_with_alias(const std::string& alias) {
  Registry r;
  Account a;
  a.account_key = "k";
  a.alias = alias;
  r.accounts.push_back(a);
  return r;
}

const char kTruncated[] = "{\n  \"schema_version\": 5,\n  \"accounts\": [";

// Asking for version 3 shows the save raising it to 5 in place; with no earlier file there is
// nothing to back up.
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

// The 0644 mode and the old mtime act as markers: the unchanged save keeps the mtime, so the bytes
// were not rewritten, yet it still restores mode 0600 and makes no backup.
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
    // Backup names carry this local stamp; if the second turns during the saves, the copies would
    // carry two stamps and the expected names would not match, hence the retry.
    const std::string stamp = local_backup_stamp();
    for (int i = 1; i <= 3; ++i) {
      Registry next = registry_with_alias("v" + std::to_string(i));
      ASSERT_TRUE(save_registry(home.path(), next).ok());
    }
    if (local_backup_stamp() != stamp) continue;
    const std::string base = "registry.json.bak." + stamp;
    // Three changed saves within one second: the first backup takes the plain stamp, and the next
    // two take .1 and .2.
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
  // Each save is followed by a distinct mtime so pruning has a clear order: the seven backups hold
  // v0..v6 at 1000..1006, and keeping five drops 1000 and 1001.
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
    // Names follow registry.json.tmp.<pid>.<milliseconds>. Using this live process's pid keeps
    // dead-writer cleanup from removing them, so only the save's choice of name is tested.
    taken.push_back(home.accounts() / ("registry.json.tmp." + std::to_string(::getpid()) + "." +
                                       std::to_string(now_ms + i)));
    write_bytes(taken.back(), "other writer");
  }
  Registry second = registry_with_alias("second");
  ASSERT_TRUE(save_registry(home.path(), second).ok());
  EXPECT_EQ(read_bytes(registry_path(home.path())), registry_to_file_text(second));
  // Each occupied file still holds its own bytes, so the save wrote under some other name.
  for (const auto& path : taken) EXPECT_EQ(read_bytes(path), "other writer");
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

  // The backups named 0101 and 0102 are usable, 0103 fails the schema guard, and the snapshot
  // file, despite the newest mtime, does not match the copy name pattern; so "newer" wins.
  auto loaded = load_registry_with_recovery(home.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // changed tells the caller that the returned registry differs from the file and needs a save.
  EXPECT_TRUE(loaded->changed);
  EXPECT_EQ(loaded->registry.accounts.at(0).alias, "newer");
  // Recovery itself leaves the damaged file in place; only a later save replaces it.
  EXPECT_EQ(read_bytes(registry_path(home.path())), kTruncated);
  auto copies = backups_of(dir, "registry.json");
  // Three stamped copies plus one copy of the damaged file; the lookalike is not counted as a
  // backup.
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
  // Even when recovery fails, the damaged bytes have been copied aside once.
  EXPECT_EQ(backups_of(home.accounts(), "registry.json").size(), 1u);
}

TEST(Recovery, RepeatedFailingLoadsDoNotPushOutGoodBackups) {
  TempHome home;
  const auto dir = home.accounts();
  for (int i = 0; i < 5; ++i) {
    auto p = dir / ("registry.json.bak.20240101-00000" + std::to_string(i));
    // Schema 6 makes these unusable for recovery but still parseable, so they do not count as
    // damaged copies.
    write_bytes(p, R"({"schema_version": 6})");  // unusable, but not damaged copies
    set_mtime(p, 1000 + i);
  }
  write_bytes(registry_path(home.path()), kTruncated);
  for (int i = 0; i < 8; ++i) {
    ASSERT_FALSE(load_registry_with_recovery(home.path()).ok());
  }
  auto copies = backups_of(dir, "registry.json");
  // After eight failed loads there is still exactly one damaged copy among five, so repeated
  // failures do not pile up copies of the same bytes and prune the others.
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
  // A newer schema stops before any copy is made, so only the prepared backup exists.
  EXPECT_EQ(backups_of(home.accounts(), "registry.json").size(), 1u);
}

// Recovery starts on a damaged file alone, told by the kind of the load's
// error: a file written by a newer version or one that cannot be read at all
// is never replaced by a backup.
TEST(Recovery, OnlyADamagedFileIsRecovered) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    ErrorKind kind;
    bool recovered;
  };
  const Case cases[] = {
      {"damaged", [](const auto& path) { write_bytes(path, "{oops"); }, ErrorKind::kDamaged, true},
      {"a type error", [](const auto& path) { write_bytes(path, R"({"accounts": 1})"); },
       ErrorKind::kDamaged, true},
      {"newer", [](const auto& path) { write_bytes(path, R"({"schema_version": 6})"); },
       ErrorKind::kNewerVersion, false},
      {"a directory", [](const auto& path) { std::filesystem::create_directory(path); },
       ErrorKind::kOther, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    write_bytes(home.accounts() / "registry.json.bak.20240101-000000",
                registry_to_file_text(registry_with_alias("good")));
    c.make(registry_path(home.path()));
    Result<Registry> plain = load_registry(home.path());
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error_kind(), c.kind) << plain.error();
    Result<LoadedRegistry> loaded = load_registry_with_recovery(home.path());
    ASSERT_EQ(loaded.ok(), c.recovered) << (loaded.ok() ? "" : loaded.error());
    if (c.recovered) {
      EXPECT_EQ(loaded->registry.accounts.at(0).alias, "good");
    } else {
      EXPECT_EQ(loaded.error(), plain.error());
      EXPECT_EQ(loaded.error_kind(), c.kind);
      EXPECT_EQ(backups_of(home.accounts(), "registry.json").size(), 1u);
    }
  }
}

}  // namespace
}  // namespace trellick

namespace trellick {
namespace {

// "{}", a NUL byte and then the real registry must not read as an empty
// registry (a save would then write it over the five accounts).
TEST(Recovery, TextAfterTheValueANulIncludedMakesTheFileDamaged) {
  TempHome home;
  Registry five;
  for (int i = 0; i < 5; ++i) {
    Account a;
    a.account_key = "k" + std::to_string(i);
    five.accounts.push_back(a);
  }
  const std::string real = registry_to_file_text(five);
  write_bytes(home.accounts() / "registry.json.bak.20240101-000000", real);
  // The length 3 is needed; the plain char constructor would stop at the NUL and drop the trailing
  // registry.
  write_bytes(registry_path(home.path()), std::string("{}\0", 3) + real);

  auto plain = load_registry(home.path());
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().rfind("Failed to parse registry.json: ", 0), 0u) << plain.error();
  auto loaded = load_registry_with_recovery(home.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded->changed);
  EXPECT_EQ(loaded->registry.accounts.size(), 5u);
}

// A writer killed between its write and its rename leaves its temporary file;
// the next save removes such leftovers of the program's own, and only those.
TEST(SaveRegistry, RemovesTemporaryFilesOfDeadWriters) {
  TempHome home;
  // The child exits at once and is reaped, which gives a pid whose process no longer runs.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // A leftover named with the dead pid, as a writer killed before its rename would leave.
  const std::string leftover = "registry.json.tmp." + std::to_string(child) + ".1700000000000";
  write_bytes(home.accounts() / leftover, "{\"half");
  // Shaped like a temporary file but not registry.json's, so the save must leave it.
  write_bytes(home.accounts() / "notes.tmp.1.2", "mine");
  Registry r = registry_with_alias("x");
  ASSERT_TRUE(save_registry(home.path(), r).ok());
  EXPECT_EQ(names_in(home.accounts()),
            (std::vector<std::string>{"notes.tmp.1.2", "registry.json"}));
}

// What two copies starting at once leave when both set the damaged file
// aside: the good backup is the oldest of six copies. Pruning to five must
// still spare it, or recovery finds nothing and every account is lost.
TEST(Recovery, SettingTheDamageAsideNeverPrunesTheLastGoodBackup) {
  TempHome home;
  const auto dir = home.accounts();
  // The good copy is the oldest, at mtime 1000. Four damaged copies at 1001..1004 follow, and
  // recovery's own copy of the damaged file makes six.
  write_bytes(dir / "registry.json.bak.20240101-000000",
              registry_to_file_text(registry_with_alias("good")));
  set_mtime(dir / "registry.json.bak.20240101-000000", 1000);
  for (int i = 1; i <= 4; ++i) {
    const auto copy = dir / ("registry.json.bak.20240101-00000" + std::to_string(i));
    // The digit suffix makes each copy differ from kTruncated, so setting the damaged file aside
    // adds a sixth copy instead of matching an existing one.
    write_bytes(copy, kTruncated + std::to_string(i));
    set_mtime(copy, 1000 + i);
  }
  write_bytes(registry_path(home.path()), kTruncated);
  auto loaded = load_registry_with_recovery(home.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->registry.accounts.at(0).alias, "good");
  // This save backs up the still-truncated file and prunes again, and the good copy must survive
  // that too.
  ASSERT_TRUE(save_registry(home.path(), loaded->registry).ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "registry.json.bak.20240101-000000"));
}

}  // namespace
}  // namespace trellick
