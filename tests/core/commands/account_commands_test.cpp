// switch_account and remove_account on real temporary Codex homes, and the
// choice of the account that replaces a removed active one.

#include "core/commands/account_commands.h"

#include <gtest/gtest.h>

#include <map>

#include "core/codex_config/config_sync.h"
#include "core/commands/command_handlers.h"
#include "core/commands/commands_fixture.h"
#include "core/fs/fs_steps.h"
#include "core/registry/accounts.h"
#include "support/refused_threads.h"

namespace trellick::testing {
namespace {

// This fixed current time in seconds is passed to the functions under test, so whether a window
// has reset never depends on the real clock.
constexpr int64_t kNow = 1800000000;

// used_percent is left out only for a discarded value, so window(nullptr) stores an explicit null.
// resets_at is left out when null, which is its default.
Json window(Json used, Json resets_at = Json()) {
  Json w = Json::object();
  if (!used.is_discarded()) w["used_percent"] = used;
  if (!resets_at.is_null()) w["resets_at"] = resets_at;
  return w;
}

TEST(WindowRemainingPercent, ScoresAnyStoredWindow) {
  struct Case {
    const char* label;
    Json window;
    std::optional<int> expected;
  };
  // Remaining is 100 minus used, rounded down and clamped to 0..100, so 33.4 gives 66, 120 gives 0
  // and -5 gives 100. An integer resets_at at or before kNow means the window has reset, giving
  // 100, while a fractional, text or out-of-range reset is ignored. A used_percent that is missing
  // or not a number gives nullopt.
  const Case cases[] = {
      {"30 used", window(30), 70},
      {"float used", window(33.4), 66},
      {"over 100 used", window(120), 0},
      {"negative used", window(-5), 100},
      {"all used", window(100), 0},
      {"reset in the past", window(90, kNow - 1), 100},
      {"reset exactly now", window(90, kNow), 100},
      {"reset in the future", window(90, kNow + 60), 10},
      {"fractional reset ignored", window(90, 1.5), 10},
      {"text reset ignored", window(90, "1"), 10},
      {"reset beyond int64 ignored", window(90, Json(uint64_t{18446744073709551615ull})), 10},
      {"used as text", window("30"), std::nullopt},
      {"used null", window(nullptr), std::nullopt},
      {"no used even when reset", Json{{"resets_at", 1}}, std::nullopt},
      {"not an object", Json::array({30}), std::nullopt},
      {"null", Json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(window_remaining_percent(c.window, kNow), c.expected);
  }
}

// Sets only the key, the stored usage and its timestamp, which are the fields the replacement
// choice reads.
Account scored(const std::string& key, std::optional<Json> usage,
               std::optional<int64_t> usage_at = std::nullopt) {
  Account account;
  account.account_key = key;
  account.last_usage = std::move(usage);
  account.last_usage_at = usage_at;
  return account;
}

TEST(PickReplacementAccount, HighestScoreThenNewestUsageThenLastInList) {
  // The score is the smaller remaining percent of the two windows, here 70 and 10.
  const Json b_usage = {{"primary", window(30)}, {"secondary", window(90)}};  // 10
  struct Case {
    const char* label;
    std::vector<Account> accounts;
    const char* expected;  // nullptr: none
  };
  // Any account with a usable window beats one without, and a usage that is not an object scores
  // -1, so such accounts tie. Ties go to the newer last_usage_at, then to the later list position.
  // A reset window counts as 100, so c's 99-used primary beats b's 10.
  const Case cases[] = {
      {"only the removed one", {scored("a", std::nullopt)}, nullptr},
      {"empty list", {}, nullptr},
      {"scored beats unscored",
       {scored("a", std::nullopt), scored("b", b_usage), scored("c", std::nullopt)},
       "b"},
      {"smaller window decides",
       {scored("a", std::nullopt), scored("b", b_usage),
        scored("c", Json{{"primary", window(50)}, {"secondary", window(50)}})},
       "c"},
      {"one window is enough",
       {scored("a", std::nullopt), scored("b", Json{{"secondary", window(20)}}),
        scored("c", Json{{"primary", window(70)}})},
       "b"},
      {"usage that is no object scores -1 and ties on position",
       {scored("a", std::nullopt), scored("b", Json("x")), scored("c", Json(nullptr))},
       "c"},
      {"tie goes to newer usage",
       {scored("a", std::nullopt), scored("b", b_usage, 200), scored("c", b_usage, 100)},
       "b"},
      {"complete tie goes to the later",
       {scored("b", b_usage), scored("a", std::nullopt), scored("c", b_usage)},
       "c"},
      {"reset window counts full",
       {scored("a", std::nullopt), scored("b", b_usage),
        scored("c", Json{{"primary", window(99, kNow - 5)}})},
       "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // "a" plays the removed account, so it is never returned, even as the only entry.
    const Account* picked = pick_replacement_account(c.accounts, "a", kNow);
    if (c.expected == nullptr) {
      EXPECT_EQ(picked, nullptr);
    } else {
      ASSERT_NE(picked, nullptr);
      EXPECT_EQ(picked->account_key, c.expected);
    }
  }
}

class AccountCommandsTest : public CommandsTest {
 protected:
  // Accounts A (active, ChatGPT), B (ChatGPT) and P (provider).
  void seed_three() {
    Registry registry;
    registry.accounts.push_back(chatgpt_account("user-a", "acct-a"));
    registry.accounts.push_back(chatgpt_account("user-b", "acct-b"));
    registry.accounts.push_back(provider_account("provider::api.example.org::abc", "sk-p"));
    registry.active_account_key = kA;
    registry.active_account_activated_at_ms = 1700000000000;
    write_registry(registry);
    // auth.json starts as a copy of A's snapshot with mode 0600, the state a switch to A leaves,
    // so later checks can compare against snapshots.
    write_bytes(auth_path(), read_bytes(snapshot_path(kA)));
    ::chmod(auth_path().c_str(), 0600);
  }

  // Counts the files accounts_files returns for the auth.json backup prefix.
  size_t auth_backups() { return accounts_files("auth.json.bak.").size(); }

  // These are the keys as the registry stores them; the ChatGPT ones pair the user and account ids
  // given to chatgpt_account.
  const std::string kA = "user-a::acct-a";
  const std::string kB = "user-b::acct-b";
  const std::string kP = "provider::api.example.org::abc";
};

TEST_F(AccountCommandsTest, SwitchWritesSnapshotToAuthAndMarksActive) {
  seed_three();
  const std::string old_auth = read_bytes(auth_path());
  // A switch answers ok together with the whole saved registry under registry.data.
  CommandCall result = call("switch_account", Json{{"accountKey", kB}});
  ASSERT_EQ(result.answer["ok"], true) << result.text;
  EXPECT_EQ(result.answer["registry"]["ok"], true);
  EXPECT_EQ(result.answer["registry"]["data"]["active_account_key"], kB);

  EXPECT_EQ(read_bytes(auth_path()), read_bytes(snapshot_path(kB)));
  EXPECT_EQ(file_mode(auth_path()), 0600u);
  // The replaced auth.json is kept as exactly one backup holding A's bytes.
  std::vector<std::string> backups = accounts_files("auth.json.bak.");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_bytes(home.accounts() / backups[0]), old_auth);

  Registry saved = read_registry();
  EXPECT_EQ(saved.active_account_key, kB);
  EXPECT_EQ(saved.previous_active_account_key, kA);
  ASSERT_TRUE(saved.active_account_activated_at_ms);
  // Allows a minute of slack between the switch and this check.
  EXPECT_GE(*saved.active_account_activated_at_ms, now_unix_ms() - 60000);
  // Index 1 is B, the account switched to.
  EXPECT_TRUE(saved.accounts[1].last_used_at.has_value());
  EXPECT_EQ(file_mode(registry_file()), 0600u);
  // The answer carries exactly what was saved.
  EXPECT_EQ(result.answer["registry"]["data"], registry_to_value(saved));
  // A ChatGPT account needs no config.toml.
  EXPECT_FALSE(std::filesystem::exists(codex_home() / "config.toml"));
}

TEST_F(AccountCommandsTest, SwitchToProviderWritesItsConfigBlock) {
  seed_three();
  write_bytes(codex_home() / "config.toml", "approval_policy = \"never\"\n");
  // The provider switch merges a managed block into the existing config.toml instead of replacing
  // the file.
  CommandCall result = call("switch_account", Json{{"accountKey", kP}});
  ASSERT_EQ(result.answer["ok"], true) << result.text;
  EXPECT_EQ(read_bytes(auth_path()), read_bytes(snapshot_path(kP)));
  const std::string config = read_bytes(codex_home() / "config.toml");
  EXPECT_NE(config.find(kProviderBlockStart), std::string::npos) << config;
  EXPECT_NE(config.find("https://api.example.org/v1"), std::string::npos) << config;
  EXPECT_NE(config.find("approval_policy = \"never\""), std::string::npos) << config;

  // Back to a ChatGPT account: the managed blocks go, the user's line stays.
  ASSERT_EQ(call("switch_account", Json{{"accountKey", kB}}).answer["ok"], true);
  // Exact equality with the original text shows that removing the blocks leaves no managed line or
  // extra blank line behind.
  EXPECT_EQ(read_bytes(codex_home() / "config.toml"), "approval_policy = \"never\"\n");
}

TEST_F(AccountCommandsTest, SwitchFailuresLeaveTheRegistryAlone) {
  seed_three();
  Registry registry = read_registry();
  registry.accounts.push_back(chatgpt_account("user-c", "acct-c", /*with_snapshot=*/false));
  write_registry(registry);
  const std::string before = read_bytes(registry_file());
  const std::string auth_before = read_bytes(auth_path());
  struct Case {
    std::string key;
    const char* error;
  };
  // Keys match exactly, so blanks, changed case or an empty key are not found. An account whose
  // snapshot file is absent fails at the snapshot check instead.
  const Case cases[] = {
      {" " + kB, "Account not found in registry."},
      {kB + " ", "Account not found in registry."},
      {"USER-B::ACCT-B", "Account not found in registry."},
      {"", "Account not found in registry."},
      {"user-c::acct-c", "Stored auth snapshot for this account is missing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CommandCall result = call("switch_account", Json{{"accountKey", c.key}});
    EXPECT_EQ(result.answer, Json({{"ok", false}, {"error", c.error}}));
  }
  // No failure may change the registry or auth.json or leave a backup, so every check has to come
  // before anything is written.
  EXPECT_EQ(read_bytes(registry_file()), before);
  EXPECT_EQ(read_bytes(auth_path()), auth_before);
  EXPECT_EQ(auth_backups(), 0u);
}

TEST_F(AccountCommandsTest, SwitchToTheActiveAccountRewritesAuthOnly) {
  seed_three();
  Registry registry = read_registry();
  registry.previous_active_account_key = kB;
  write_registry(registry);
  // Codex rewrote auth.json meanwhile (same identity, other bytes).
  write_bytes(auth_path(), auth_to_file_text(chatgpt_auth("user-a", "acct-a", "user-a@example.com",
                                                          "refreshed")));
  // These are bytes Codex wrote after the last switch, with A's identity but other tokens.
  const std::string live = read_bytes(auth_path());
  CommandCall result = call("switch_account", Json{{"accountKey", kA}});
  ASSERT_EQ(result.answer["ok"], true) << result.text;
  // The refreshed tokens are A's newest: they stay live and become its
  // snapshot, so nothing differs that would need a backup.
  EXPECT_EQ(read_bytes(auth_path()), live);
  EXPECT_EQ(read_bytes(snapshot_path(kA)), live);
  EXPECT_EQ(accounts_files("auth.json.bak.").size(), 0u);
  Registry saved = read_registry();
  EXPECT_EQ(saved.active_account_key, kA);
  EXPECT_EQ(saved.previous_active_account_key, kB);
  // Selecting the already active account keeps its activation time and does not move A into the
  // previous slot.
  EXPECT_EQ(saved.active_account_activated_at_ms, 1700000000000);
}

TEST_F(AccountCommandsTest, RemoveInactiveAccountTouchesOnlyItsRecordAndSnapshot) {
  seed_three();
  write_bytes(codex_home() / "config.toml", "model = \"x\"\n");
  const std::string auth_before = read_bytes(auth_path());
  // Removing an inactive account drops only its record, keeping the others in order, and deletes
  // its snapshot. auth.json and config.toml stay as they were.
  CommandCall result = call("remove_account", Json{{"accountKey", kB}});
  ASSERT_EQ(result.answer["ok"], true) << result.text;
  EXPECT_FALSE(std::filesystem::exists(snapshot_path(kB)));
  EXPECT_TRUE(std::filesystem::exists(snapshot_path(kA)));
  Registry saved = read_registry();
  ASSERT_EQ(saved.accounts.size(), 2u);
  EXPECT_EQ(saved.accounts[0].account_key, kA);
  EXPECT_EQ(saved.accounts[1].account_key, kP);
  EXPECT_EQ(saved.active_account_key, kA);
  EXPECT_EQ(saved.active_account_activated_at_ms, 1700000000000);
  EXPECT_EQ(read_bytes(auth_path()), auth_before);
  EXPECT_EQ(read_bytes(codex_home() / "config.toml"), "model = \"x\"\n");
  EXPECT_EQ(result.answer["registry"]["data"], registry_to_value(saved));
}

TEST_F(AccountCommandsTest, RemoveActivePicksTheAccountWithMostHeadroom) {
  Registry registry;
  registry.accounts.push_back(chatgpt_account("user-a", "acct-a"));
  Account b = chatgpt_account("user-b", "acct-b");
  // B's usage scores 10 and C has none, so B is chosen even though C holds the previous key.
  b.last_usage = Json{{"primary", window(30)}, {"secondary", window(90)}};
  b.last_usage_at = 1700000100;
  registry.accounts.push_back(b);
  registry.accounts.push_back(chatgpt_account("user-c", "acct-c"));
  registry.active_account_key = kA;
  registry.previous_active_account_key = "user-c::acct-c";
  write_registry(registry);
  write_bytes(auth_path(), read_bytes(snapshot_path(kA)));

  CommandCall result = call("remove_account", Json{{"accountKey", kA}});
  ASSERT_EQ(result.answer["ok"], true) << result.text;
  Registry saved = read_registry();
  ASSERT_EQ(saved.accounts.size(), 2u);
  EXPECT_EQ(saved.active_account_key, kB);
  // The previous key stays as it was.
  EXPECT_EQ(saved.previous_active_account_key, "user-c::acct-c");
  EXPECT_TRUE(saved.active_account_activated_at_ms.has_value());
  // After the removal B sits at index 0, and the switch to it sets last_used_at.
  EXPECT_TRUE(saved.accounts[0].last_used_at.has_value());
  EXPECT_EQ(read_bytes(auth_path()), read_bytes(snapshot_path(kB)));
  EXPECT_EQ(file_mode(auth_path()), 0600u);
  // A plain copy: no backup of the removed account's auth.json.
  EXPECT_EQ(auth_backups(), 0u);
  EXPECT_FALSE(std::filesystem::exists(snapshot_path(kA)));
}

TEST_F(AccountCommandsTest, RemoveActiveWhoseKeyIsAlsoPreviousClearsPrevious) {
  seed_three();
  Registry registry = read_registry();
  // The previous key equals the account being removed, so keeping it would name a record that no
  // longer exists.
  registry.previous_active_account_key = kA;
  write_registry(registry);
  ASSERT_EQ(call("remove_account", Json{{"accountKey", kA}}).answer["ok"], true);
  Registry saved = read_registry();
  EXPECT_FALSE(saved.previous_active_account_key.has_value());
  ASSERT_TRUE(saved.active_account_key);
  EXPECT_NE(*saved.active_account_key, kA);
}

TEST_F(AccountCommandsTest, ReplacementWithoutSnapshotStillBecomesActive) {
  Registry registry;
  registry.accounts.push_back(provider_account("provider::a::1", "sk-a"));
  registry.accounts.push_back(chatgpt_account("user-b", "acct-b", /*with_snapshot=*/false));
  registry.active_account_key = "provider::a::1";
  write_registry(registry);
  write_bytes(auth_path(), read_bytes(snapshot_path("provider::a::1")));
  const std::string auth_before = read_bytes(auth_path());
  // B has no snapshot to copy, so auth.json keeps the removed provider's bytes while B still
  // becomes active.
  ASSERT_EQ(call("remove_account", Json{{"accountKey", "provider::a::1"}}).answer["ok"], true);
  EXPECT_EQ(read_registry().active_account_key, kB);
  EXPECT_EQ(read_bytes(auth_path()), auth_before);
}

TEST_F(AccountCommandsTest, RemoveOnlyActiveChatgptAccountDeletesAuthKeepsConfig) {
  Registry registry;
  registry.accounts.push_back(chatgpt_account("user-a", "acct-a"));
  registry.active_account_key = kA;
  registry.active_account_activated_at_ms = 1700000000000;
  write_registry(registry);
  write_bytes(auth_path(), read_bytes(snapshot_path(kA)));
  write_bytes(codex_home() / "config.toml", "# mine\nmodel = \"o3\"\n");
  CommandCall result = call("remove_account", Json{{"accountKey", kA}});
  ASSERT_EQ(result.answer["ok"], true) << result.text;
  Registry saved = read_registry();
  EXPECT_TRUE(saved.accounts.empty());
  EXPECT_FALSE(saved.active_account_key.has_value());
  EXPECT_FALSE(saved.active_account_activated_at_ms.has_value());
  // With no account left, the active key and activation time are cleared and auth.json deleted.
  // config.toml holds no managed block for a ChatGPT account, so it is kept byte for byte.
  EXPECT_FALSE(std::filesystem::exists(auth_path()));
  EXPECT_FALSE(std::filesystem::exists(snapshot_path(kA)));
  EXPECT_EQ(read_bytes(codex_home() / "config.toml"), "# mine\nmodel = \"o3\"\n");
}

TEST_F(AccountCommandsTest, RemoveOnlyActiveProviderAccountStripsConfigBlocks) {
  Registry registry;
  Account p = provider_account(kP, "sk-p");
  registry.accounts.push_back(p);
  registry.active_account_key = kP;
  write_registry(registry);
  write_bytes(auth_path(), read_bytes(snapshot_path(kP)));
  write_bytes(codex_home() / "config.toml", "approval_policy = \"never\"\n");
  // Adds the managed provider blocks first so that the removal has something to strip.
  ASSERT_TRUE(sync_codex_config(codex_home(), p.provider).ok());
  ASSERT_NE(read_bytes(codex_home() / "config.toml").find(kProviderBlockStart), std::string::npos);

  ASSERT_EQ(call("remove_account", Json{{"accountKey", kP}}).answer["ok"], true);
  EXPECT_EQ(read_bytes(codex_home() / "config.toml"), "approval_policy = \"never\"\n");
  EXPECT_FALSE(std::filesystem::exists(auth_path()));
}

// Removing the last account deletes auth.json only when it still holds that
// account's credentials.
TEST_F(AccountCommandsTest, RemoveLastAccountKeepsAnAuthItNeverHeld) {
  struct Case {
    const char* label;
    bool active;
    std::function<std::string()> live;  // auth.json bytes, "" for none
    bool deleted;
  };
  // Credentials that match the removed account are deleted whether or not it was active, either as
  // identical bytes or as the same ChatGPT identity with other tokens. A hand-written API key or
  // unparsable text is kept.
  const Case cases[] = {
      {"active, snapshot bytes", true, [this] { return read_bytes(snapshot_path(kA)); }, true},
      {"inactive, snapshot bytes", false, [this] { return read_bytes(snapshot_path(kA)); }, true},
      {"same identity, refreshed tokens", true,
       [] { return auth_to_file_text(chatgpt_auth("user-a", "acct-a", "a@example.com", "newer")); },
       true},
      {"a key the user wrote by hand", false,
       [] { return std::string("{\"OPENAI_API_KEY\": \"sk-own\"}\n"); }, false},
      {"not JSON at all", true, [] { return std::string("garbage"); }, false},
      {"no auth.json", true, [] { return std::string(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Registry registry;
    registry.accounts.push_back(chatgpt_account("user-a", "acct-a"));
    if (c.active) registry.active_account_key = kA;
    write_registry(registry);
    // All cases share one home, so the previous case's auth.json is cleared before this one writes
    // its own.
    std::filesystem::remove(auth_path());
    const std::string live = c.live();
    if (!live.empty()) write_bytes(auth_path(), live);

    CommandCall result = call("remove_account", Json{{"accountKey", kA}});
    ASSERT_EQ(result.answer["ok"], true) << result.text;
    EXPECT_TRUE(read_registry().accounts.empty());
    EXPECT_FALSE(std::filesystem::exists(snapshot_path(kA)));
    // An empty live string means no auth.json was written, so none may exist afterwards either.
    if (c.deleted || live.empty()) {
      EXPECT_FALSE(std::filesystem::exists(auth_path()));
    } else {
      EXPECT_EQ(read_bytes(auth_path()), live);
    }
  }
}

// Another tool may re-serialise auth.json: the removed provider account's key
// in other bytes is still its key, and Codex would keep sending it.
TEST_F(AccountCommandsTest, RemoveLastProviderAccountTakesItsKeyInOtherBytesToo) {
  struct Case {
    const char* label;
    std::string live;
    bool deleted;
  };
  // A compact layout with an extra member still carries the removed key sk-p, so that file goes,
  // while a file with a different key stays.
  const Case cases[] = {
      {"the same key, compact and with another member", R"({"OPENAI_API_KEY":"sk-p","x":1})", true},
      {"another key", R"({"OPENAI_API_KEY":"sk-other"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Registry registry;
    registry.accounts.push_back(provider_account(kP, "sk-p"));
    registry.active_account_key = kP;
    write_registry(registry);
    write_bytes(auth_path(), c.live);
    CommandCall result = call("remove_account", Json{{"accountKey", kP}});
    ASSERT_EQ(result.answer["ok"], true) << result.text;
    EXPECT_EQ(std::filesystem::exists(auth_path()), !c.deleted);
  }
}

TEST_F(AccountCommandsTest, RemoveFailures) {
  seed_three();
  const std::string before = read_bytes(registry_file());
  // A trailing blank makes the key unknown, and the registry bytes stay the same.
  CommandCall missing = call("remove_account", Json{{"accountKey", kB + " "}});
  EXPECT_EQ(missing.answer, Json({{"ok", false}, {"error", "Account not found in registry."}}));
  EXPECT_EQ(read_bytes(registry_file()), before);

  // A snapshot that cannot be deleted (a directory in its place).
  std::filesystem::remove(snapshot_path(kB));
  // A non-empty directory at the snapshot path makes the delete fail.
  std::filesystem::create_directories(snapshot_path(kB) / "inside");
  CommandCall stuck = call("remove_account", Json{{"accountKey", kB}});
  EXPECT_EQ(stuck.answer["ok"], false);
  // rfind at position 0 is a prefix test, since the message is followed by more text.
  EXPECT_EQ(stuck.answer["error"].get<std::string>().rfind(
                "Failed to remove account credentials: Is a directory (os error 21)", 0),
            0u)
      << stuck.text;
  // The failure comes before the registry is saved, so B's record survives.
  EXPECT_EQ(read_bytes(registry_file()), before);
}

// A hand-written key too long for a file name has no snapshot that could
// exist: switching to it says so, removing it works, and neither leaves the
// storage lock unusable for the next command.
TEST_F(AccountCommandsTest, AKeyTooLongForAFileNameIsRemovedAndSwitchesGoOn) {
  seed_three();
  // The key is 300 characters, more than common file systems allow in a single file name.
  const std::string long_key(300, 'k');
  Registry registry = read_registry();
  Account record = chatgpt_account("user-a", "acct-a", /*with_snapshot=*/false);
  record.account_key = long_key;
  registry.accounts.push_back(record);
  write_registry(registry);

  EXPECT_EQ(call("switch_account", Json{{"accountKey", long_key}}).answer,
            Json({{"ok", false}, {"error", "Stored auth snapshot for this account is missing."}}));
  // Removal drops the record even though no snapshot could be deleted, leaving the three seeded
  // accounts.
  CommandCall removed = call("remove_account", Json{{"accountKey", long_key}});
  EXPECT_EQ(removed.answer["ok"], true) << removed.text;
  EXPECT_EQ(read_registry().accounts.size(), 3u);
  // A later switch that still succeeds shows the earlier calls released the storage lock.
  CommandCall switched = call("switch_account", Json{{"accountKey", kB}});
  EXPECT_EQ(switched.answer["ok"], true) << switched.text;
  EXPECT_EQ(read_bytes(auth_path()), read_bytes(snapshot_path(kB)));
}

// A switch or removal whose helper threads cannot start (the process at its
// thread limit) does their work itself: it answers what it saved, and
// auth.json and the registry agree. With enough accounts the registry text is
// written in slices on threads of their own as well.
TEST_F(AccountCommandsTest, SwitchAndRemoveWithoutAThreadToSpareStillAgree) {
  // Each pass starts from a fresh home; 2500 extra accounts make the registry large enough for the
  // sliced write.
  for (size_t extra : {size_t{0}, size_t{2500}}) {
    SCOPED_TRACE(std::to_string(extra) + " more accounts");
    TearDown();
    SetUp();
    seed_three();
    Registry registry = read_registry();
    for (size_t i = 0; i < extra; ++i) {
      // Extra accounts have no snapshots, and their differing user ids keep every key distinct.
      Account record = chatgpt_account("user-x" + std::to_string(i), "acct-x", false);
      registry.accounts.push_back(record);
    }
    write_registry(registry);

    // While refused is in scope, starting a thread fails. The handlers, called directly on the
    // fixture state, must then do the helper work themselves.
    RefusedThreads refused;
    const Json switched = cmd_switch_account(state, kB).value();
    ASSERT_EQ(switched["ok"], true) << switched;
    // The answer must equal what is read back from disk, so it reports nothing that was left
    // unsaved.
    EXPECT_EQ(switched["registry"]["data"], registry_to_value(read_registry()));
    EXPECT_EQ(read_registry().active_account_key, kB);
    EXPECT_EQ(read_bytes(auth_path()), read_bytes(snapshot_path(kB)));

    const Json removed = cmd_remove_account(state, kA).value();
    ASSERT_EQ(removed["ok"], true) << removed;
    const Registry saved = read_registry();
    EXPECT_EQ(removed["registry"]["data"], registry_to_value(saved));
    EXPECT_EQ(saved.accounts.size(), 2 + extra);
    EXPECT_EQ(saved.active_account_key, kB);
    EXPECT_EQ(read_bytes(auth_path()), read_bytes(snapshot_path(kB)));
    EXPECT_FALSE(std::filesystem::exists(snapshot_path(kA)));
    // Shows that threads were actually requested and refused, not merely unneeded.
    EXPECT_GT(refused.refused(), 0);
  }
}

// auth.json linked by hand to an account's snapshot (`ln -sf accounts/<file>
// auth.json`): a switch replaces the link by a regular file and never writes
// through it, so no snapshot takes another account's credentials. The same
// for config.toml linked into the accounts folder.
TEST_F(AccountCommandsTest, LinksIntoTheAccountsFolderAreReplacedNotWrittenThrough) {
  struct Case {
    const char* what;
    bool relative;
  };
  // A link relative to the directory holding auth.json and an absolute one are each tried in a
  // fresh home.
  for (const Case c : {Case{"relative link", true}, Case{"absolute link", false}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    seed_three();
    const std::string a_name = snapshot_path(kA).filename().string();
    std::filesystem::remove(auth_path());
    std::filesystem::remove(codex_home() / "config.toml");
    std::filesystem::create_symlink(
        c.relative ? std::filesystem::path("accounts") / a_name : snapshot_path(kA), auth_path());
    write_bytes(home.accounts() / "shared.toml", "approval_policy = \"never\"\n");
    std::filesystem::create_symlink(c.relative ? std::filesystem::path("accounts/shared.toml")
                                               : home.accounts() / "shared.toml",
                                    codex_home() / "config.toml");
    std::map<std::string, std::string> snapshots;
    // Snapshots are recorded before the switches, so any write through a link shows up as a
    // changed snapshot.
    for (const std::string& key : {kA, kB, kP}) snapshots[key] = read_bytes(snapshot_path(key));

    // Two switches in a row, to B and then P, also exercise switching over the regular files that
    // replaced the links.
    ASSERT_EQ(call("switch_account", Json{{"accountKey", kB}}).answer["ok"], true);
    ASSERT_EQ(call("switch_account", Json{{"accountKey", kP}}).answer["ok"], true);
    for (const std::string& key : {kA, kB, kP}) {
      EXPECT_EQ(read_bytes(snapshot_path(key)), snapshots[key]) << key;
    }
    // The link target keeps its text, and the user's line is carried into the new regular
    // config.toml.
    EXPECT_EQ(read_bytes(home.accounts() / "shared.toml"), "approval_policy = \"never\"\n");
    EXPECT_FALSE(std::filesystem::is_symlink(auth_path()));
    EXPECT_FALSE(std::filesystem::is_symlink(codex_home() / "config.toml"));
    EXPECT_EQ(read_bytes(auth_path()), snapshots[kP]);
    EXPECT_NE(read_bytes(codex_home() / "config.toml").find("approval_policy = \"never\""),
              std::string::npos);
    // The backups hold what the links showed, in files of their own.
    for (const std::string& name : accounts_files("auth.json.bak.")) {
      // A link count of 1 means each backup is a separate file, not another name for a snapshot.
      EXPECT_EQ(std::filesystem::hard_link_count(home.accounts() / name), 1u) << name;
    }
  }
}

}  // namespace
}  // namespace trellick::testing
