// No token Codex writes is lost, and Codex is never left on an account that
// the registry does not name: a switch, a provider add and a sign-in, each
// with Codex refreshing the live account right before auth.json is
// replaced, and with the disk filling up at each of their writes in turn.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/codex_config/config_sync.h"
#include "core/commands/commands_fixture.h"
#include "core/providers/provider_rules.h"
#include "core/registry/accounts.h"
#include "core/signin/signed_in_account.h"
#include "support/codex_writes.h"
#include "support/fs_step_script.h"

namespace trellick::testing {
namespace {

constexpr const char* kA = "user-a::acct-a";
constexpr const char* kB = "user-b::acct-b";
constexpr const char* kNew = "user-n::acct-n";

std::string chatgpt_text(const std::string& user, const std::string& account,
                         const std::string& refresh) {
  Json auth = chatgpt_auth(user, account);
  auth["tokens"]["refresh_token"] = refresh;
  return auth_to_file_text(auth);
}

std::optional<std::string> refresh_token_of(const std::string& bytes) {
  Result<Json> parsed = parse_json(bytes);
  if (!parsed) return std::nullopt;
  return auth_token(*parsed, "refresh_token");
}

class LostTokensTest : public CommandsTest {
 protected:
  // A is active and live, B is stored; Codex has A's tokens "a-1".
  void seed() {
    std::filesystem::remove_all(home.path());
    std::filesystem::create_directories(home.accounts());
    Registry registry;
    registry.accounts = {chatgpt_record("user-a", "acct-a"), chatgpt_record("user-b", "acct-b")};
    registry.active_account_key = kA;
    write_registry(registry);
    write_bytes(snapshot_path(kA), chatgpt_text("user-a", "acct-a", "a-1"));
    write_bytes(snapshot_path(kB), chatgpt_text("user-b", "acct-b", "b-1"));
    write_bytes(auth_path(), chatgpt_text("user-a", "acct-a", "a-1"));
    write_bytes(codex_home() / "config.toml", "approval_policy = \"never\"\n");
  }

  // auth.json, config.toml and the registry name one account, and A's
  // newest tokens ("a-2" once Codex refreshed them) are where Codex or the
  // next switch finds them.
  void expect_agreement(const std::string& newest_a) {
    const Registry registry = read_registry();
    ASSERT_TRUE(registry.active_account_key.has_value());
    const std::string active = *registry.active_account_key;
    const std::optional<size_t> index = find_account_index(registry.accounts, active);
    ASSERT_TRUE(index.has_value()) << active;
    const Account& account = registry.accounts[*index];

    const std::string live = read_bytes(auth_path());
    const std::optional<Json> parsed = read_live_auth(codex_home());
    ASSERT_TRUE(parsed.has_value()) << live;
    if (account.provider) {
      EXPECT_EQ(live, read_bytes(snapshot_path(active)));
    } else {
      EXPECT_TRUE(auth_has_identity(*parsed, active)) << active << " is not live: " << live;
    }
    const bool provider_block =
        read_bytes(codex_home() / "config.toml").find(kProviderBlockStart) != std::string::npos;
    EXPECT_EQ(provider_block, account.provider.has_value());

    // While A is active its live file is its newest (the next switch away
    // keeps it); otherwise its snapshot must be.
    const std::string& a_newest_at = active == kA ? live : read_bytes(snapshot_path(kA));
    EXPECT_EQ(refresh_token_of(a_newest_at), newest_a);
    // A signed-in account is listed or live only with its snapshot.
    const bool known = find_account_index(registry.accounts, kNew).has_value();
    if (known || auth_has_identity(*parsed, kNew)) {
      EXPECT_EQ(refresh_token_of(read_bytes(snapshot_path(kNew))), "n-1");
    }
  }

  // Runs `change` once for every write it makes, the disk filling at that
  // write, with Codex refreshing A right before auth.json is replaced.
  // Gives the answer's "ok" of each run, the last one on a disk that never
  // filled.
  void at_every_write(const std::function<bool()>& change, const std::string& active_after) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("the disk fills at write " + std::to_string(nth));
      seed();
      std::string newest_a = "a-1";
      DiskFills disk(nth);
      bool ok = false;
      {
        FsStepScript script([&](FsStep step, const std::filesystem::path& path) {
          if (step == FsStep::kSynced && path.filename().string().starts_with("auth.json.tmp.") &&
              newest_a == "a-1" && !disk.filled()) {
            ASSERT_TRUE(write_like_codex(auth_path(), chatgpt_text("user-a", "acct-a", "a-2")));
            newest_a = "a-2";
          }
          disk.on_step(step);
        });
        ok = change();
      }
      const bool filled = disk.filled();
      disk.free_space();
      if (!filled) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(read_registry().active_account_key, active_after);
        expect_agreement(newest_a);
        EXPECT_EQ(newest_a, "a-2") << "auth.json was never replaced";
        return;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(read_registry().active_account_key, kA);
      expect_agreement(newest_a);
      ASSERT_LT(nth, 40);
    }
  }
};

TEST_F(LostTokensTest, ASwitchWhoseSaveFailsPutsAuthJsonBack) {
  at_every_write(
      [&] {
        return call("switch_account", Json{{"accountKey", kB}}).answer["ok"] == true;
      },
      kB);
}

TEST_F(LostTokensTest, AProviderAddWhoseSaveFailsRestoresNoSpentToken) {
  const Json opts = {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "sk-new"}};
  at_every_write(
      [&] {
        return call("login_api", Json{{"opts", opts}}).answer["ok"] == true;
      },
      provider_account_key("api.example.org", "sk-new"));
}

TEST_F(LostTokensTest, ASignInKeepsItsTokensInASnapshotWhateverFails) {
  Json claims = {{"email", "n@example.com"},
                 {"https://api.openai.com/auth",
                  {{"chatgpt_user_id", "user-n"},
                   {"chatgpt_account_id", "acct-n"},
                   {"chatgpt_plan_type", "plus"}}}};
  const ExchangedTokens tokens{make_jwt(claims), "access-n", "n-1"};
  at_every_write([&] { return store_signed_in_account(state, tokens).ok(); }, kNew);
}

}  // namespace
}  // namespace trellick::testing
