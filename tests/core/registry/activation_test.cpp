/*
 * Checks activate_account, which installs an account's stored auth snapshot as the live auth.json,
 * keeps config.toml in step with the account's provider, and records the switch in the registry.
 * The fixture holds two ChatGPT accounts and one provider account, and each test writes snapshots
 * and a live file under a temporary home before inspecting bytes, file modes and backups. Several
 * tests use support hooks to make Codex write auth.json at chosen moments: just before the
 * replace, during a save that spans the switch, or at every read. They then check that the newest
 * tokens reach their own account's snapshot and are never replaced live by older ones. Failures
 * before any write, and config failures, must leave auth.json, config.toml and the registry as
 * they were.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/codex_config/config_sync.h"
#include "core/credentials/auth_store.h"
#include "core/registry/accounts.h"
#include "core/settings/auth_claims.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "support/codex_writes.h"
#include "support/fs_step_script.h"
#include "support/refused_exchange.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::backups_of;
using testing::file_mode;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

// Builds a token whose header has alg none, whose middle segment is the base64url-encoded claims,
// and whose third segment is a fixed string.
std::string jwt(const Json& claims) {
  return base64url_encode_unpadded(R"({"alg":"none","typ":"JWT"})") + "." +
         base64url_encode_unpadded(claims.dump()) + ".c2ln";
}

// The ChatGPT form of auth.json for user `user` in account `account`.
Json chatgpt_auth(const std::string& user, const std::string& account,
                  const std::string& refresh_token, bool with_last_refresh = true) {
  // The refresh token is the only thing that varies between snapshots of one account, so byte
  // comparisons can tell versions such as a1, a2 and a3 apart.
  Json claims = {
      {kAuthClaimName,
       {{"chatgpt_account_id", account}, {"chatgpt_user_id", user}, {"chatgpt_plan_type", "plus"}}},
      {kProfileClaimName, {{"email", user + "@example.test"}}}};
  // The access token's iat of 1700000000 is the only time the fixture carries when last_refresh is
  // left out.
  Json auth = {{"auth_mode", "chatgpt"},
               {"OPENAI_API_KEY", nullptr},
               {"tokens",
                {{"id_token", jwt(claims)},
                 {"access_token", jwt({{"iat", 1700000000}})},
                 {"refresh_token", refresh_token},
                 {"account_id", account}}}};
  // Leaving last_refresh out produces the form that activation repairs.
  if (with_last_refresh) auth["last_refresh"] = "2025-01-01T00:00:00+00:00";
  return auth;
}

class ActivationTest : public ::testing::Test {
 protected:
  // The ChatGPT keys use the "user::account" form that sync derives from token claims; the
  // provider key is taken as it stands.
  static constexpr const char* kA = "user-a::acct-a";
  static constexpr const char* kB = "user-b::acct-b";
  static constexpr const char* kP = "provider::api.acme.test::abc";

  // Accounts are pushed in the order A, B, P, so tests use accounts[1] for B and accounts[2] for
  // P.
  void SetUp() override {
    registry_.accounts.push_back(new_account(kA, "chatgpt", std::nullopt));
    registry_.accounts.push_back(new_account(kB, "chatgpt", std::nullopt));
    Provider provider;
    provider.id = "acme";
    provider.base_url = "https://api.acme.test/v1";
    provider.model = "gpt-5.6-sol";
    registry_.accounts.push_back(new_account(kP, "provider", provider));
  }

  void put_snapshot(const std::string& key, const std::string& bytes) {
    write_bytes(account_auth_path(home_.path(), key), bytes);
  }
  std::string snapshot(const std::string& key) {
    return read_bytes(account_auth_path(home_.path(), key));
  }
  Status activate(const std::string& key) { return activate_account(home_.path(), registry_, key); }

  // Each test gets a fresh home and registry. Tests that need several homes copy registry_ into a
  // local one.
  TempHome home_;
  Registry registry_;
};

// Both failures happen before anything is written, so the live bytes, the registry's active key
// and the backups stay untouched.
TEST_F(ActivationTest, FailuresBeforeAnyWriteChangeNothing) {
  struct Case {
    const char* name;
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"account not in the registry", "nobody::none", "Account not found in registry."},
      {"snapshot missing", kB, "Stored auth snapshot for this account is missing."},
  };
  // A live file is present so the test can see that it was not replaced.
  write_bytes(home_.auth(), "live");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status status = activate(c.key);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(read_bytes(home_.auth()), "live");
    EXPECT_FALSE(registry_.active_account_key.has_value());
    EXPECT_TRUE(home_.backups("auth.json").empty());
  }
}

// The snapshot lacks last_refresh, so activation adds it. It rewrites the snapshot in file text
// form and installs the same bytes live with mode 0600.
TEST_F(ActivationTest, MissingLastRefreshIsRepairedInTheSnapshotToo) {
  put_snapshot(kA, chatgpt_auth("user-a", "acct-a", "r1", false).dump());
  ASSERT_TRUE(activate(kA).ok());
  const std::string repaired = snapshot(kA);
  Json value = Json::parse(repaired);
  // The expected value is the access token's iat of 1700000000 seconds written as a UTC timestamp.
  EXPECT_EQ(value["last_refresh"], "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(repaired, auth_to_file_text(value));
  EXPECT_EQ(read_bytes(home_.auth()), repaired);
  EXPECT_EQ(file_mode(home_.auth()), 0600u);
}

// Snapshot bytes that do not parse are installed as they are, and the snapshot is not rewritten.
TEST_F(ActivationTest, SnapshotThatIsNotJsonIsCopiedAsItIs) {
  put_snapshot(kA, "{ not json");
  ASSERT_TRUE(activate(kA).ok());
  EXPECT_EQ(read_bytes(home_.auth()), "{ not json");
  EXPECT_EQ(snapshot(kA), "{ not json");
}

// A backup is made only when a live file exists and its bytes differ, and it holds the old live
// bytes. The new live file is 0600 even when the old one was 0644.
TEST_F(ActivationTest, AuthJsonIsBackedUpOnlyWhenItsBytesDiffer) {
  const std::string bytes = auth_to_file_text(chatgpt_auth("user-a", "acct-a", "r1"));
  struct Case {
    const char* name;
    std::optional<std::string> live;
    size_t backups;
  };
  const Case cases[] = {
      {"no auth.json yet", std::nullopt, 0},
      {"auth.json already holds the snapshot", bytes, 0},
      {"auth.json holds something else", "{\"OPENAI_API_KEY\": \"sk-other\"}\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    write_bytes(account_auth_path(home.path(), kA), bytes);
    if (c.live) {
      write_bytes(home.auth(), *c.live);
      ::chmod(home.auth().c_str(), 0644);
    }
    Registry registry = registry_;
    ASSERT_TRUE(activate_account(home.path(), registry, kA).ok());
    EXPECT_EQ(read_bytes(home.auth()), bytes);
    EXPECT_EQ(file_mode(home.auth()), 0600u);
    auto backups = home.backups("auth.json");
    ASSERT_EQ(backups.size(), c.backups);
    if (c.backups == 1) {
      EXPECT_EQ(read_bytes(backups[0]), *c.live);
    }
  }
}

// A refresh Codex writes after the switch looked at auth.json, just before
// the new file takes its place: what was actually replaced is what goes to
// its account's snapshot (and to the backup); the incoming account's own
// newer tokens stay live.
TEST_F(ActivationTest, ARefreshCodexWritesJustBeforeTheReplaceIsKept) {
  const std::string a1 = auth_to_file_text(chatgpt_auth("user-a", "acct-a", "a1"));
  const std::string a2 = auth_to_file_text(chatgpt_auth("user-a", "acct-a", "a2"));
  const std::string b1 = auth_to_file_text(chatgpt_auth("user-b", "acct-b", "b1"));
  // Each case runs one replacement of auth.json while a hook writes a2 into it just before the new
  // file takes its place. a_snapshot is both A's snapshot and the live file at the start.
  struct Case {
    const char* what;
    std::function<Status(TempHome&, Registry&)> run;
    std::string a_snapshot;  // before
    std::string live_after;
    size_t backups;
  };
  const Case cases[] = {
      {"a switch away from the live account",
       [](TempHome& home, Registry& registry) {
         return activate_account(home.path(), registry, kB);
       },
       a1, b1, 1},
      {"a removal's replacement",
       [](TempHome& home, Registry& registry) {
         // The replacement that a removal uses puts B live without making a backup.
         return install_stored_credentials(home.path(), registry, kB, std::nullopt, false);
       },
       a1, b1, 0},
      {"a switch to the live account itself, whose snapshot needs a repair",
       [](TempHome& home, Registry& registry) {
         // Here A's snapshot lacks last_refresh, so activating A repairs it. The a2 written by the
         // hook is newer, so it stays live instead of the repaired snapshot.
         return activate_account(home.path(), registry, kA);
       },
       chatgpt_auth("user-a", "acct-a", "a1", false).dump(), a2, 0},
  };
  // Where the file system cannot exchange, the read just before the rename
  // must catch the same write.
  for (const bool exchange : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (exchange ? "" : ", no exchange on this file system"));
      std::optional<testing::RefusedExchange> refused;
      // While it lives, RefusedExchange makes the exchange refused, as the loop's label describes;
      // refused() below confirms that the other path ran.
      if (!exchange) refused.emplace();
      TempHome home;
      Registry registry = registry_;
      write_bytes(account_auth_path(home.path(), kA), c.a_snapshot);
      write_bytes(account_auth_path(home.path(), kB), b1);
      write_bytes(home.auth(), c.a_snapshot);
      Status status;
      {
        // The hook lives only for this block, so it acts on this one call; wrote() confirms that a
        // replacement happened at all.
        testing::CodexWritesBeforeReplace codex(
            [&home, &a2] { ASSERT_TRUE(testing::write_like_codex(home.auth(), a2)); });
        status = c.run(home, registry);
        EXPECT_TRUE(codex.wrote()) << "no auth.json was swapped in";
      }
      ASSERT_TRUE(status.ok()) << status.error();
      if (refused) {
        EXPECT_GT(refused->refused(), 0);
      }
      // In every case A's snapshot ends as a2, the bytes that were displaced, and B's snapshot is
      // never touched.
      EXPECT_EQ(read_bytes(account_auth_path(home.path(), kA)), a2);
      EXPECT_EQ(read_bytes(account_auth_path(home.path(), kB)), b1);
      EXPECT_EQ(read_bytes(home.auth()), c.live_after);
      const std::vector<std::string> copies = backups_of(home.accounts(), "auth.json");
      // A backup, when one is made, holds a2 rather than the a1 that was live when the switch
      // began.
      ASSERT_EQ(copies.size(), c.backups);
      if (c.backups == 1) {
        EXPECT_EQ(read_bytes(home.accounts() / copies[0]), a2);
      }
    }
  }
}

// Codex saving A in place opened auth.json before the switch replaced it and
// writes after: the switch waits for that save to close, and what it wrote
// reaches A's snapshot (and the backup), whether the file system exchanges
// or the displaced file is kept by a second name.
TEST_F(ActivationTest, AnInPlaceSaveThatStraddlesTheSwitchReachesItsOwner) {
  const std::string a1 = auth_to_file_text(chatgpt_auth("user-a", "acct-a", "a1"));
  const std::string a2 = auth_to_file_text(chatgpt_auth("user-a", "acct-a", "a2"));
  const std::string b1 = auth_to_file_text(chatgpt_auth("user-b", "acct-b", "b1"));
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "no exchange on this file system");
    std::optional<testing::RefusedExchange> refused;
    if (!exchange) refused.emplace();
    TempHome home;
    Registry registry = registry_;
    // A is recorded as active, so the registry already names the live file's owner.
    registry.active_account_key = kA;
    write_bytes(account_auth_path(home.path(), kA), a1);
    write_bytes(account_auth_path(home.path(), kB), b1);
    write_bytes(home.auth(), a1);
    std::optional<testing::InPlaceSave> codex;
    bool waited = false;
    Status status;
    {
      // Once the temporary auth file is synced, the script opens a save of a2 on auth.json and
      // writes only its first ten bytes. It finishes the save when the switch reports it is
      // awaiting a writer. The !codex check limits it to a single save.
      testing::FsStepScript script([&](FsStep step, const std::filesystem::path& path) {
        if (step == FsStep::kSynced && path.filename().string().starts_with("auth.json.tmp.") &&
            !codex) {
          codex.emplace(home.auth());
          codex->write(a2.substr(0, 10));
        } else if (step == FsStep::kAwaitingWriter && codex) {
          waited = true;
          codex->finish(a2.substr(10));
        }
      });
      status = activate_account(home.path(), registry, kB);
    }
    ASSERT_TRUE(status.ok()) << status.error();
    // waited shows that the switch paused for the open save before it went on.
    EXPECT_TRUE(waited);
    if (refused) {
      EXPECT_GT(refused->refused(), 0);
    }
    EXPECT_EQ(read_bytes(account_auth_path(home.path(), kA)), a2);
    EXPECT_EQ(read_bytes(home.auth()), b1);
    const std::vector<std::string> copies = backups_of(home.accounts(), "auth.json");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_bytes(home.accounts() / copies[0]), a2);
    // Only the accounts directory and auth.json remain in the home, so no temporary or second-name
    // file is left behind.
    EXPECT_EQ(testing::names_in(home.path()), (std::vector<std::string>{"accounts", "auth.json"}));
  }
}

// Codex saving the live account's tokens in place, over and over, while the
// switch looks at auth.json: every look of this many catches a save just
// begun (the file truncated, nothing written yet), then the newest save is
// whole.
constexpr int kLooksCaughtMidSave = 6;
// The read hook is given a free function, so its state lives in these globals, which the test
// resets before use.
std::filesystem::path g_saved_auth;
std::string g_newest;
int g_looks = 0;

// Each read of auth.json starts a new in-place save. The first six looks find it just begun with
// nothing written; from the seventh on, the save finishes with g_newest before the read.
void codex_saves_at_each_look(const std::filesystem::path& path) {
  if (path != g_saved_auth) return;
  ++g_looks;
  testing::InPlaceSave save(path);
  if (g_looks > kLooksCaughtMidSave) save.finish(g_newest);
}

TEST_F(ActivationTest, ASaveCaughtHalfDoneAtEveryLookNeverPutsOlderTokensLive) {
  const std::string a1 = auth_to_file_text(chatgpt_auth("user-a", "acct-a", "a1"));
  const std::string a3 = auth_to_file_text(chatgpt_auth("user-a", "acct-a", "a3"));
  const std::string b1 = auth_to_file_text(chatgpt_auth("user-b", "acct-b", "b1"));
  // Codex went on with account A after the last switch made B active.
  registry_.active_account_key = kB;
  // A's snapshot holds a1 and the live file holds a2, which is newer, although the registry names
  // B.
  put_snapshot(kA, a1);
  put_snapshot(kB, b1);
  write_bytes(home_.auth(), auth_to_file_text(chatgpt_auth("user-a", "acct-a", "a2")));
  g_saved_auth = home_.auth();
  g_newest = a3;
  g_looks = 0;
  std::vector<std::string> live;
  Status status;
  {
    testing::FsStepScript script([&](FsStep step, const std::filesystem::path& path) {
      // Records the live bytes after every rename onto auth.json, so any moment when a1 went live
      // is caught.
      if (step == FsStep::kRenamed && path == home_.auth()) live.push_back(read_bytes(path));
    });
    // The hook is cleared straight after the call, so later reads in this test and in other tests
    // are not hooked.
    set_fs_read_hook(&codex_saves_at_each_look);
    status = activate(kA);
    set_fs_read_hook(nullptr);
  }
  ASSERT_TRUE(status.ok()) << status.error();
  // More than six looks shows the switch kept rereading until it found a whole save.
  EXPECT_GT(g_looks, kLooksCaughtMidSave);
  for (const std::string& bytes : live) EXPECT_NE(bytes, a1) << "older tokens were put live";
  // The newest save, a3, ends both live and in A's snapshot; B's snapshot is unchanged.
  EXPECT_EQ(read_bytes(home_.auth()), a3);
  EXPECT_EQ(snapshot(kA), a3);
  EXPECT_EQ(snapshot(kB), b1);
}

// After activating A and then B, A is the previous key and B, at index 1, has its last use
// stamped.
TEST_F(ActivationTest, MarksTheAccountActive) {
  put_snapshot(kA, auth_to_file_text(chatgpt_auth("user-a", "acct-a", "r1")));
  put_snapshot(kB, auth_to_file_text(chatgpt_auth("user-b", "acct-b", "r2")));
  ASSERT_TRUE(activate(kA).ok());
  ASSERT_TRUE(activate(kB).ok());
  EXPECT_EQ(registry_.active_account_key, kB);
  EXPECT_EQ(registry_.previous_active_account_key, kA);
  EXPECT_TRUE(registry_.active_account_activated_at_ms.has_value());
  EXPECT_TRUE(registry_.accounts[1].last_used_at.has_value());
}

TEST_F(ActivationTest, ConfigFollowsTheAccountsProvider) {
  // The provider snapshot holds only an API key. Activating P puts a provider block at the top of
  // config.toml and keeps the user's other settings.
  put_snapshot(kP, "{\n  \"OPENAI_API_KEY\": \"sk-acme\"\n}\n");
  put_snapshot(kA, auth_to_file_text(chatgpt_auth("user-a", "acct-a", "r1")));
  write_bytes(home_.config(), "approval_policy = \"never\"\n");

  ASSERT_TRUE(activate(kP).ok());
  std::string with_provider = read_bytes(home_.config());
  EXPECT_TRUE(with_provider.starts_with(std::string(kProviderBlockStart)));
  EXPECT_NE(with_provider.find("model_provider = \"acme\"\n"), std::string::npos);
  EXPECT_NE(with_provider.find("approval_policy = \"never\"\n"), std::string::npos);

  // Switching to a ChatGPT account removes the block and restores the config to its exact earlier
  // text.
  ASSERT_TRUE(activate(kA).ok());
  EXPECT_EQ(read_bytes(home_.config()), "approval_policy = \"never\"\n");
}

// A failing config step must not leave the provider's key live beside a
// config.toml without its provider block (Codex would send the key to its
// default endpoint): auth.json, config.toml and the registry stay as they were.
TEST_F(ActivationTest, ConfigFailureLeavesAuthJsonAndConfigAsTheyWere) {
  struct Case {
    const char* name;
    std::string config;
    std::string provider_id;
    std::string model;
    std::string error_part;
  };
  // One case fails on a config.toml byte that is not valid UTF-8. The other fails on a
  // 300-character provider id, which the file system rejects as a file name.
  const Case cases[] = {
      {"config.toml is not UTF-8", "# caf\xe9\n", "acme", "gpt-5.6-sol", "not valid UTF-8"},
      {"the model catalog's name is too long", "model = \"o3\"\n", std::string(300, 'x'),
       "house-model", "File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    Registry registry = registry_;
    // accounts[2] is P; only this case's copy of the fixture registry is altered.
    registry.accounts[2].provider->id = c.provider_id;
    registry.accounts[2].provider->model = c.model;
    registry.active_account_key = kA;
    const std::string live = auth_to_file_text(chatgpt_auth("user-a", "acct-a", "r"));
    write_bytes(account_auth_path(home.path(), kA), live);
    write_bytes(home.auth(), live);
    write_bytes(home.config(), c.config);
    write_bytes(account_auth_path(home.path(), kP), "{\n  \"OPENAI_API_KEY\": \"sk-acme\"\n}\n");

    Status status = activate_account(home.path(), registry, kP);
    ASSERT_FALSE(status.ok());
    // Only part of the error is matched, because the rest of the message comes from the system.
    EXPECT_NE(status.error().find(c.error_part), std::string::npos) << status.error();
    // Nothing may change: live auth, config, active key and backups all stay as they were.
    EXPECT_EQ(read_bytes(home.auth()), live);
    EXPECT_EQ(read_bytes(home.config()), c.config);
    EXPECT_EQ(registry.active_account_key, kA);
    EXPECT_TRUE(home.backups("auth.json").empty());
  }
}

// Codex refreshes tokens inside auth.json; switching away must not lose them.
TEST_F(ActivationTest, OutgoingAccountKeepsTokensRefreshedInAuthJson) {
  const std::string a_old = auth_to_file_text(chatgpt_auth("user-a", "acct-a", "old-refresh"));
  const std::string a_new = auth_to_file_text(chatgpt_auth("user-a", "acct-a", "new-refresh"));
  const std::string b = auth_to_file_text(chatgpt_auth("user-b", "acct-b", "b-refresh"));
  const std::string c_live = auth_to_file_text(chatgpt_auth("user-c", "acct-c", "c-refresh"));
  const std::string provider_live = "{\n  \"OPENAI_API_KEY\": \"sk-live\"\n}\n";
  struct Case {
    const char* name;
    bool a_in_registry;
    std::string live;
    std::string target;
    std::string a_snapshot_after;
    std::string auth_after;
    std::string active = kA;  // the registry's active account
  };
  // Live tokens are copied back to A's snapshot only when they carry A's identity and A is still
  // registered. This holds whether the registry names A or B as active. Other identities and bare
  // API keys leave A's snapshot at a_old.
  const Case cases[] = {
      {"switching away copies the live file back", true, a_new, kB, a_new, b},
      {"live file of another identity is not copied", true, c_live, kB, a_old, b},
      {"live provider credentials carry no identity", true, provider_live, kB, a_old, b},
      {"outgoing account no longer in the registry", false, a_new, kB, a_old, b},
      {"re-activating the active account keeps its refreshed tokens", true, a_new, kA, a_new,
       a_new},
      // A Codex session of A refreshed auth.json while the registry named B.
      {"switching to the account auth.json holds keeps its tokens", true, a_new, kA, a_new, a_new,
       kB},
      {"switching to the registry's active one saves them first", true, a_new, kB, a_new, b, kB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    write_bytes(account_auth_path(home.path(), kA), a_old);
    write_bytes(account_auth_path(home.path(), kB), b);
    write_bytes(home.auth(), c.live);
    Registry registry = registry_;
    registry.active_account_key = c.active;
    // Erasing the first account removes A, so the live tokens have no registered owner to return
    // to.
    if (!c.a_in_registry) registry.accounts.erase(registry.accounts.begin());
    ASSERT_TRUE(activate_account(home.path(), registry, c.target).ok());
    EXPECT_EQ(read_bytes(account_auth_path(home.path(), kA)), c.a_snapshot_after);
    EXPECT_EQ(read_bytes(home.auth()), c.auth_after);
    // A snapshot rewritten from the live file must also be 0600.
    if (c.a_snapshot_after == a_new) {
      EXPECT_EQ(file_mode(account_auth_path(home.path(), kA)), 0600u);
    }
  }
}

}  // namespace
}  // namespace trellick
