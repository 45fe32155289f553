// Hostile files in the Codex home: a FIFO where a file belongs never hangs a
// command, and a link planted inside the accounts directory is never
// followed. Nothing outside the Codex home changes, every command answers,
// and the next command still answers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>

#include "core/app/setup.h"
#include "core/commands/command_handlers.h"
#include "core/commands/commands_fixture.h"
#include "core/providers/provider_rules.h"

namespace trellick::testing {
namespace {

using namespace std::chrono_literals;

// One filesystem entry as tree_of records it; the defaulted == compares all four fields, so a
// change in type, content, permission bits or modification time makes two trees unequal.
struct Entry {
  std::string kind;
  std::string bytes;
  unsigned mode = 0;
  int64_t mtime_ns = 0;
  bool operator==(const Entry&) const = default;
};

// Every entry below `dir` (links not followed) with its content and times.
std::map<std::string, Entry> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, Entry> tree;
  // recursive_directory_iterator with default options does not descend through directory links,
  // and lstat below describes a link itself, so nothing outside `dir` is read.
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(item.path().c_str(), &st);
    Entry entry;
    entry.kind = S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "dir" : "file";
    // Only non-link, non-directory entries get their bytes read; directories and links compare by
    // kind, mode and time alone.
    if (entry.kind == "file") entry.bytes = read_bytes(item.path());
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the type bits, so a
    // chmod through a planted link shows up.
    entry.mode = st.st_mode & 07777;
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. A rewrite with identical bytes
    // still changes this value.
    entry.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    // Keys are relative to `dir`, such as "dir/kept.json", so two snapshots of the same directory
    // compare key by key.
    tree[std::filesystem::relative(item.path(), dir).string()] = entry;
  }
  return tree;
}

class HostileFilesTest : public CommandsTest {
 public:
  // The table rows below reach these through the fixture object.
  using CommandsTest::auth_path;
  using CommandsTest::home;
  using CommandsTest::registry_file;
  using CommandsTest::snapshot_path;
  using CommandsTest::state;

 protected:
  // Builds two ChatGPT accounts and one provider account with A active, and a directory beside the
  // Codex home that planted links point into.
  void SetUp() override {
    CommandsTest::SetUp();
    Registry registry;
    registry.accounts.push_back(chatgpt_account("user-a", "acct-a"));
    registry.accounts.push_back(chatgpt_account("user-b", "acct-b"));
    Account custom = provider_account(kP, "sk-p");
    custom.provider->model = "house-model-1";  // a family Codex lacks: needs a catalog
    registry.accounts.push_back(custom);
    registry.active_account_key = kA;
    write_registry(registry);
    // auth.json starts as a copy of A's snapshot, so A is the live account when each command runs.
    write_bytes(auth_path(), read_bytes(snapshot_path(kA)));
    write_bytes(home.config(), "model = \"o3\"\n");

    // `outside` is a sibling of the Codex home, so TearDown's clearing of the home leaves it alone
    // and links from inside the home can reach it.
    std::filesystem::create_directories(outside / "dir");
    write_bytes(outside / "secret.json", "{\n  \"OPENAI_API_KEY\": \"sk-outside\"\n}\n");
    write_bytes(outside / "dir" / "kept.json", "{}");
    ::chmod((outside / "secret.json").c_str(), 0644);
    ::chmod((outside / "dir").c_str(), 0755);
    // The baseline is taken after the chmods, so later comparisons see the modes set here.
    outside_before = tree_of(outside);
  }
  // Empties the Codex home too: each table row starts from fresh files.
  void TearDown() override {
    // `outside` goes entirely, but only the home's contents are removed; the home directory itself
    // stays for the next SetUp.
    std::filesystem::remove_all(outside);
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
      std::filesystem::remove_all(entry.path());
    }
  }

  // Runs one command body and fails when it does not answer within seconds;
  // then unblocks whatever it waits on so the test can end.
  Json answer_within_seconds(const std::function<Answer()>& body,
                             const std::filesystem::path& fifo = {}) {
    // std::launch::async runs the body on its own thread, so an open() blocked on a FIFO stalls
    // that thread and not the test.
    auto pending = std::async(std::launch::async, body);
    if (pending.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 10 s";
      if (!fifo.empty()) {
        // Opening the FIFO at both ends without blocking gives a blocked open() on the other side
        // its peer; closing at once lets a reader see end of file.
        int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    // get() still waits for the body after a timeout, which is why the FIFO is unblocked first.
    return pending.get().value();
  }

  void expect_outside_unchanged() { EXPECT_EQ(tree_of(outside), outside_before); }

 public:
  const std::string kA = "user-a::acct-a";
  const std::string kB = "user-b::acct-b";
  const std::string kP = "provider::api.example.org::abc";
  // Default member initializers run after the base class is built, so `home` is ready here.
  std::filesystem::path outside =
      home.path().parent_path() / (home.path().filename().string() + "-outside");
  std::map<std::string, Entry> outside_before;
};

TEST_F(HostileFilesTest, AFifoWhereAFileBelongsNeverHangsACommand) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(HostileFilesTest&)> path;
    std::string command;  // "start" runs the setup step
  };
  const Case cases[] = {
      {"auth.json at start-up", [](HostileFilesTest& t) { return t.auth_path(); }, "start"},
      {"config.toml at start-up", [](HostileFilesTest& t) { return t.home.config(); }, "start"},
      {"registry.json at start-up", [](HostileFilesTest& t) { return t.registry_file(); }, "start"},
      {"auth.json on a switch", [](HostileFilesTest& t) { return t.auth_path(); }, "switch"},
      {"config.toml on a switch", [](HostileFilesTest& t) { return t.home.config(); }, "switch"},
      {"a snapshot on a switch", [](HostileFilesTest& t) { return t.snapshot_path(t.kB); },
       "switch"},
      {"a snapshot on a removal", [](HostileFilesTest& t) { return t.snapshot_path(t.kB); },
       "remove"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row calls TearDown then SetUp again; gtest's own calls wrap the whole test, so the
    // first row's rebuild is harmless.
    TearDown();
    SetUp();
    const std::filesystem::path fifo = c.path(*this);
    // The regular file is removed first because mkfifo fails when the path already exists.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    Json answer = answer_within_seconds(
        [&]() -> Answer {
          // For start-up, the answer is reduced to whether setup_app succeeded; shutdown_app runs
          // either way.
          if (c.command == "start") {
            Status started = setup_app(state);
            shutdown_app(state);
            return Json{{"ok", started.ok()}};
          }
          if (c.command == "remove") return cmd_remove_account(state, kB);
          return cmd_switch_account(state, kB);
        },
        fifo);
    EXPECT_TRUE(answer.is_object()) << answer.dump();
    // A switch may either succeed or refuse; only a refusal has to name the cause.
    if (c.command == "switch" && answer["ok"] == false) {
      EXPECT_NE(answer["error"].get<std::string>().find("not a regular file"), std::string::npos)
          << answer.dump();
    }
    // The next command still answers, and the FIFO is left alone.
    Json next = answer_within_seconds([&] { return cmd_get_registry(state); }, fifo);
    EXPECT_TRUE(next.is_object());
    // A removal deletes the account's entry (the FIFO itself, nothing it
    // leads to); everything else leaves it alone.
    struct stat st {};
    // A removal may delete the FIFO entry, so only the other commands must leave a FIFO at the
    // path.
    if (c.command != "remove") {
      ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    expect_outside_unchanged();
  }
}

TEST_F(HostileFilesTest, LinksPlantedInTheAccountsDirectoryAreNeverFollowed) {
  struct Case {
    const char* name;
    std::function<void(HostileFilesTest&)> plant;
    std::function<Answer(HostileFilesTest&)> command;
  };
  // create_symlink fails when `at` exists, so the real file SetUp wrote is removed first.
  auto link_to = [](const std::filesystem::path& target, const std::filesystem::path& at) {
    std::filesystem::remove(at);
    std::filesystem::create_symlink(target, at);
  };
  const Case cases[] = {
      {"an incoming snapshot is not copied into auth.json",
       [&](HostileFilesTest& t) { link_to(t.outside / "secret.json", t.snapshot_path(t.kB)); },
       [](HostileFilesTest& t) { return cmd_switch_account(t.state, t.kB); }},
      {"an outgoing snapshot is not written through",
       [&](HostileFilesTest& t) {
         // auth.json then holds A's newer tokens, so the switch must save them to A's snapshot,
         // which is now a link.
         link_to(t.outside / "secret.json", t.snapshot_path(t.kA));
         // Codex refreshed A's tokens: the switch would save them to A's snapshot.
         write_bytes(t.auth_path(), auth_to_file_text(chatgpt_auth("user-a", "acct-a",
                                                                   "user-a@example.com", "new")));
       },
       [](HostileFilesTest& t) { return cmd_switch_account(t.state, t.kB); }},
      {"re-adding a provider neither writes nor chmods the target",
       [&](HostileFilesTest& t) {
         // The key is derived exactly as login_api would derive it, so the link sits where the
         // re-added provider's snapshot goes.
         const std::string key = provider_account_key("api.example.org", "sk-p");
         link_to(t.outside / "secret.json", t.snapshot_path(key));
       },
       [](HostileFilesTest& t) {
         return cmd_login_api(t.state, Json{{"baseUrl", "https://api.example.org/v1"},
                                            {"apiKey", "sk-p"},
                                            {"model", "house-model-1"}});
       }},
      {"the storage lock file",
       [&](HostileFilesTest& t) {
         // `outside / "lock"` does not exist: the link dangles, and following it would create a
         // file that expect_outside_unchanged would catch.
         link_to(t.outside / "lock", t.home.accounts() / ".storage.lock");
       },
       [](HostileFilesTest& t) { return cmd_switch_account(t.state, t.kB); }},
      {"the model catalogs directory",
       [&](HostileFilesTest& t) {
         link_to(t.outside / "dir", t.home.accounts() / "model-catalogs");
       },
       [](HostileFilesTest& t) { return cmd_switch_account(t.state, t.kP); }},
      {"registry.json",
       [&](HostileFilesTest& t) {
         // The copy outside is a valid registry, so reading through the link would look like
         // success; the baseline is retaken after the copy so that the copy itself counts as
         // unchanged.
         write_bytes(t.outside / "registry.json", read_bytes(t.registry_file()));
         t.outside_before = tree_of(t.outside);
         link_to(t.outside / "registry.json", t.registry_file());
       },
       [](HostileFilesTest& t) { return cmd_switch_account(t.state, t.kB); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.plant(*this);
    // Captured after planting, since one row rewrites auth.json.
    const std::string auth_before = read_bytes(auth_path());
    Json answer = answer_within_seconds([&] { return c.command(*this); });
    ASSERT_TRUE(answer.is_object());
    // Every row must be refused, and the error must name the link as the reason.
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_NE(answer.value("error", std::string()).find("symbolic link"), std::string::npos)
        << answer.dump();
    EXPECT_EQ(read_bytes(auth_path()), auth_before);
    // "sk-outside" exists only in the outside file, so finding it in auth.json would mean an
    // incoming snapshot was followed.
    EXPECT_EQ(read_bytes(auth_path()).find("sk-outside"), std::string::npos);
    // No FIFO is involved here, so a timeout cannot unblock anything and the failure is reported
    // as it stands.
    Json next = answer_within_seconds([&] { return cmd_get_registry(state); });
    EXPECT_TRUE(next.is_object());
    expect_outside_unchanged();
  }
}

}  // namespace
}  // namespace trellick::testing
