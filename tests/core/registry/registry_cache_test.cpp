// The parsed registry kept between commands must never hide a registry.json
// that another process changed: not when the new file has the same size and
// the same modification time to the nanosecond, whether it came by rename (a
// new inode) or was written in place (only the change time moves), and not
// when the change lands within the same time-stamp tick as the last look.
#include "core/registry/registry_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/answers/answers.h"
#include "core/commands/dispatcher.h"
#include "core/fs/fs_steps.h"
#include "core/registry/registry_store.h"
#include "core/state/app_state.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::file_mtime;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

enum class Change { kRenamedOver, kWrittenInPlace };

Registry registry_with_alias(const std::string& alias) {
  Registry registry;
  Account account;
  account.account_key = "user-1::acct-1";
  account.chatgpt_account_id = "acct-1";
  account.chatgpt_user_id = "user-1";
  account.email = "one@example.com";
  account.alias = alias;
  registry.accounts.push_back(account);
  registry.active_account_key = account.account_key;
  return registry;
}

// What another program does to the file, in a process of its own: the new
// bytes, then the old modification time put back.
void change_in_child(const std::filesystem::path& path, const std::string& bytes, Change how,
                     const struct timespec& mtime) {
  const std::string temp = path.string() + ".other";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char* target = how == Change::kRenamedOver ? temp.c_str() : path.c_str();
    const int flags = how == Change::kRenamedOver ? O_WRONLY | O_CREAT | O_EXCL : O_WRONLY;
    const int fd = ::open(target, flags, 0600);
    if (fd < 0) ::_exit(1);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ::_exit(2);
    const struct timespec times[2] = {mtime, mtime};
    if (::futimens(fd, times) != 0) ::_exit(3);
    ::close(fd);
    if (how == Change::kRenamedOver && ::rename(temp.c_str(), path.c_str()) != 0) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

std::string get_registry_alias(AppState& state) {
  std::string text;
  dispatch_command(state, "get_registry", Json::object(),
                   [&](CommandReply reply) { text = std::move(reply.text); });
  Result<Json> answer = parse_json(text);
  if (!answer || !answer->contains("data")) return "<" + text + ">";
  return (*answer)["data"]["accounts"][0]["alias"].get<std::string>();
}

struct CacheCase {
  const char* name;
  Change how;
  bool settled;  // the first look happened well after the file's last write
};

class RegistryCacheNotices : public ::testing::TestWithParam<CacheCase> {};

TEST_P(RegistryCacheNotices, AChangeOfSameSizeAndTime) {
  TempHome home;
  AppState state;
  state.codex_home = home.path();
  Registry before = registry_with_alias("alpha");
  ASSERT_TRUE(save_registry(home.path(), before).ok());
  const std::filesystem::path path = registry_path(home.path());
  // Past the window in which a time stamp may not have moved yet, the entry
  // is trusted on identity alone: that is what has to notice the change.
  if (GetParam().settled) std::this_thread::sleep_for(kRacyWindow + std::chrono::milliseconds(200));
  EXPECT_EQ(get_registry_alias(state), "alpha");
  const std::optional<FileIdentity> first = file_identity(path);
  ASSERT_TRUE(first.has_value());

  Registry after = registry_with_alias("bravo");
  after.schema_version = kRegistrySchemaVersion;
  const std::string new_bytes = registry_to_file_text(after);
  ASSERT_EQ(new_bytes.size(), read_bytes(path).size());
  change_in_child(path, new_bytes, GetParam().how, file_mtime(path));

  const std::optional<FileIdentity> second = file_identity(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->size, first->size);
  EXPECT_EQ(second->modified_ns, first->modified_ns);
  EXPECT_EQ(GetParam().how == Change::kRenamedOver, second->inode != first->inode);
  EXPECT_EQ(get_registry_alias(state), "bravo");
  EXPECT_EQ(load_registry(home.path())->accounts[0].alias, "bravo");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RegistryCacheNotices,
    ::testing::Values(CacheCase{"RenamedOverSettled", Change::kRenamedOver, true},
                      CacheCase{"WrittenInPlaceSettled", Change::kWrittenInPlace, true},
                      CacheCase{"RenamedOverAtOnce", Change::kRenamedOver, false},
                      CacheCase{"WrittenInPlaceAtOnce", Change::kWrittenInPlace, false}),
    [](const ::testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

// What the cache hands out is a copy: a command that changes its registry and
// then fails before saving leaves the next command the file's content.
TEST(RegistryCache, LoadsAreIndependentCopies) {
  TempHome home;
  Registry saved = registry_with_alias("alpha");
  ASSERT_TRUE(save_registry(home.path(), saved).ok());
  Result<Registry> first = load_registry(home.path());
  ASSERT_TRUE(first.ok());
  first->accounts[0].alias = "changed in memory";
  first->accounts.clear();
  Result<Registry> second = load_registry(home.path());
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->accounts.size(), 1u);
  EXPECT_EQ(second->accounts[0].alias, "alpha");
}

// A writer gets the kept registry itself, not a copy. Whatever it does with
// it, no later load may see a change it did not save, and a reader holding
// the kept registry meanwhile keeps what it was given.
TEST(RegistryCache, AWritersRegistryIsNeverAnsweredUnsaved) {
  struct Case {
    const char* name;
    bool reader_holds_it;  // a reader shares the kept registry during the write
    bool give_back;        // the writer hands it back (changed or not)
    bool change;
  };
  const Case cases[] = {
      {"dropped after a change", false, false, true},
      {"dropped unchanged", false, false, false},
      {"given back unchanged", false, true, false},
      {"given back after a change", false, true, true},
      {"shared with a reader, dropped after a change", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    Registry saved = registry_with_alias("alpha");
    ASSERT_TRUE(save_registry(home.path(), saved).ok());
    ASSERT_TRUE(load_registry(home.path()).ok());  // kept from here on

    Result<LoadedRegistry> writer = load_registry_with_recovery(home.path());
    ASSERT_TRUE(writer.ok());
    ASSERT_EQ(writer->registry.accounts.size(), 1u);
    EXPECT_EQ(writer->registry.accounts[0].alias, "alpha");
    Result<Registry> reader = load_registry(home.path());
    ASSERT_TRUE(reader.ok());
    if (c.change) {
      writer->registry.accounts[0].alias = "unsaved";
      writer->changed = true;
    }
    if (c.give_back) keep_unchanged_registry(home.path(), std::move(writer).value());

    for (int i = 0; i < 2; ++i) {
      Result<Registry> again = load_registry(home.path());
      ASSERT_TRUE(again.ok());
      ASSERT_EQ(again->accounts.size(), 1u);
      EXPECT_EQ(again->accounts[0].alias, "alpha");
    }
    EXPECT_EQ(reader->accounts[0].alias, "alpha");
  }
}

// What a writer saves is what the next load answers, and the registry the
// save hands back for the answer is the saved one.
TEST(RegistryCache, ASharedSaveIsWhatTheNextLoadAnswers) {
  TempHome home;
  Registry first = registry_with_alias("alpha");
  ASSERT_TRUE(save_registry(home.path(), first).ok());
  for (const char* alias : {"beta", "gamma"}) {
    Result<LoadedRegistry> writer = load_registry_with_recovery(home.path());
    ASSERT_TRUE(writer.ok());
    writer->registry.accounts[0].alias = alias;
    // What runs beside the file work sees the registry exactly as saved.
    std::string seen;
    auto saved =
        save_registry_shared(home.path(), std::move(writer->registry),
                             [&seen](const Registry& r) { seen = registry_to_file_text(r); });
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(seen, read_bytes(registry_path(home.path())));
    EXPECT_EQ((*saved)->accounts[0].alias, alias);
    Result<Registry> loaded = load_registry(home.path());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->accounts[0].alias, alias);
    EXPECT_EQ(read_bytes(registry_path(home.path())), registry_to_file_text(**saved));
  }
}

// A file that disappears, or turns damaged, is reported as such, not
// answered from memory.
TEST(RegistryCache, AGoneFileIsNotAnsweredFromMemory) {
  TempHome home;
  Registry saved = registry_with_alias("alpha");
  ASSERT_TRUE(save_registry(home.path(), saved).ok());
  ASSERT_TRUE(load_registry(home.path()).ok());
  std::filesystem::remove(registry_path(home.path()));
  Result<Registry> gone = load_registry(home.path());
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(gone->accounts.empty());

  ASSERT_TRUE(save_registry(home.path(), saved).ok());
  write_bytes(registry_path(home.path()), "{ not json");
  Result<Registry> damaged = load_registry(home.path());
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().rfind("Failed to parse registry.json:", 0), 0u) << damaged.error();
}

std::atomic<int> g_registry_reads{0};

void count_registry_reads(const std::filesystem::path& path) {
  if (path.filename() == "registry.json") ++g_registry_reads;
}

// A file this process saved is what it knows: neither the next load nor the
// next save (which compares and backs up the file) reads it again, however
// soon they come. What another process does right after is still seen (the
// "AtOnce" cases above).
TEST(RegistryCache, AnOwnSaveIsNotReadAgain) {
  TempHome home;
  Registry first = registry_with_alias("alpha");
  ASSERT_TRUE(save_registry(home.path(), first).ok());
  g_registry_reads = 0;
  set_fs_read_hook(count_registry_reads);
  EXPECT_EQ(load_registry(home.path())->accounts[0].alias, "alpha");
  Result<LoadedRegistry> writer = load_registry_with_recovery(home.path());
  ASSERT_TRUE(writer.ok());
  writer->registry.accounts[0].alias = "beta";
  auto saved = save_registry_shared(home.path(), std::move(writer->registry));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(load_registry(home.path())->accounts[0].alias, "beta");
  Registry same = *load_registry(home.path());
  ASSERT_TRUE(save_registry(home.path(), same).ok());  // unchanged: nothing written
  EXPECT_EQ(load_registry(home.path())->accounts[0].alias, "beta");
  set_fs_read_hook(nullptr);
  EXPECT_EQ(g_registry_reads.load(), 0);
  // The backup of the first save holds what the file held.
  const std::vector<std::string> copies = testing::backups_of(home.accounts(), "registry.json");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_bytes(home.accounts() / copies[0]), registry_to_file_text(first));
}

// The payload written for a save's answer is what the watcher's report of
// that save carries, and never what a later change by someone else replaced.
TEST(RegistryCache, TheAnsweredPayloadServesOnlyTheFileItWasWrittenFor) {
  for (Change how : {Change::kRenamedOver, Change::kWrittenInPlace}) {
    TempHome home;
    Registry first = registry_with_alias("alpha");
    ASSERT_TRUE(save_registry(home.path(), first).ok());
    Result<LoadedRegistry> writer = load_registry_with_recovery(home.path());
    ASSERT_TRUE(writer.ok());
    std::optional<Answer> answer;
    auto saved = save_registry_shared(home.path(), std::move(writer->registry),
                                      [&](const Registry& r) { answer = registry_ok_response(r); });
    ASSERT_TRUE(saved.ok()) << saved.error();
    remember_answered_registry(home.path(), *saved, *answer);
    EXPECT_EQ(registry_payload(home.path()).body(), dump_compact(answer->value()["registry"]));

    const std::filesystem::path path = registry_path(home.path());
    Registry after = registry_with_alias("bravo");
    after.schema_version = kRegistrySchemaVersion;
    change_in_child(path, registry_to_file_text(after), how, file_mtime(path));
    const Json payload = registry_payload(home.path()).value();
    EXPECT_EQ(payload["data"]["accounts"][0]["alias"], "bravo");
  }
}

}  // namespace
}  // namespace trellick
