// A copy of the program killed at every single write step of a switch, an
// add and a removal: the files it leaves are never torn, and after a restart
// auth.json, config.toml and the registry's active account agree.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/setup.h"
#include "core/codex_config/config_sync.h"
#include "core/commands/command_handlers.h"
#include "core/commands/commands_fixture.h"
#include "core/fs/backups.h"
#include "core/fs/fs_steps.h"
#include "core/providers/provider_rules.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/state/app_state.h"
#include "support/temp_home.h"

namespace trellick::testing {
namespace {

constexpr const char* kA = "user-a::acct-a";
constexpr const char* kB = "user-b::acct-b";
const std::string kUserConfig = "model = \"o3\"\n\n[profiles.deep]\nmodel = \"o4\"\n";

std::atomic<long> g_steps_left{-1};
std::atomic<long> g_steps_seen{0};

// Counts every write step; dies at the chosen one as a crash would.
void step_hook(FsStep, const std::filesystem::path&) {
  g_steps_seen.fetch_add(1);
  if (g_steps_left.fetch_sub(1) == 1) ::raise(SIGKILL);
}

std::string provider_key() {
  return provider_account_key("api.example.org", "sk-crash");
}

void seed(const TempHome& home) {
  Registry registry;
  for (const auto& [user, account] :
       {std::pair{"user-a", "acct-a"}, std::pair{"user-b", "acct-b"}}) {
    Account record = new_account(std::string(user) + "::" + account, "chatgpt", std::nullopt);
    record.chatgpt_user_id = user;
    record.chatgpt_account_id = account;
    registry.accounts.push_back(record);
    write_bytes(account_auth_path(home.path(), record.account_key),
                auth_to_file_text(chatgpt_auth(user, account)));
  }
  registry.active_account_key = kA;
  ASSERT_TRUE(save_registry(home.path(), registry).ok());
  write_bytes(home.auth(), read_bytes(account_auth_path(home.path(), kA)));
  write_bytes(home.config(), kUserConfig);
}

void prepare_state(AppState& state, const TempHome& home) {
  state.codex_home = home.path();
  state.http_client = std::make_shared<UnreachableHttpClient>();
}

// The work one copy of the program does: add a provider, switch back and
// forth, remove the provider again.
void scenario(AppState& state) {
  Json opts = {{"baseUrl", "https://api.example.org/v1"},
               {"apiKey", "sk-crash"},
               {"name", "Example"},
               {"model", "gpt-5.6-sol"},
               {"providerKind", "openai"}};
  (void)cmd_login_api(state, opts);
  (void)cmd_switch_account(state, kB);
  (void)cmd_switch_account(state, provider_key());
  (void)cmd_remove_account(state, provider_key());
}

// Whose credentials auth.json holds: an account key, "" for none or unknown.
std::string live_owner(const TempHome& home, const Registry& registry) {
  Result<Json> live = parse_json(read_bytes(home.auth()));
  if (!live) return "";
  for (const Account& account : registry.accounts) {
    Result<Json> stored =
        parse_json(read_bytes(account_auth_path(home.path(), account.account_key)));
    if (stored && same_credentials_owner(*live, *stored)) return account.account_key;
  }
  return "";
}

void check_after_crash(const TempHome& home) {
  // Nothing torn: every credential file and every backup copy is whole.
  ASSERT_TRUE(parse_json(read_bytes(home.auth())).ok()) << read_bytes(home.auth());
  for (const auto& name : names_in(home.accounts())) {
    const std::filesystem::path path = home.accounts() / name;
    if (name.ends_with(".auth.json") || is_backup_copy_name(name, "auth.json") ||
        is_backup_copy_name(name, "registry.json") || name == "registry.json") {
      EXPECT_TRUE(parse_json(read_bytes(path)).ok()) << name << ": " << read_bytes(path);
    }
    if (is_backup_copy_name(name, "config.toml")) {
      EXPECT_NE(read_bytes(path).find("[profiles.deep]"), std::string::npos) << name;
    }
  }
  EXPECT_NE(read_bytes(home.config()).find("[profiles.deep]\nmodel = \"o4\"\n"), std::string::npos)
      << read_bytes(home.config());
  // No account listed without its credentials.
  Result<Registry> registry = load_registry(home.path());
  ASSERT_TRUE(registry.ok()) << registry.error();
  for (const Account& account : registry->accounts) {
    EXPECT_TRUE(std::filesystem::exists(account_auth_path(home.path(), account.account_key)))
        << account.account_key;
  }
}

// `provider_keys`: the accounts whose activation writes config.toml's
// provider block.
void check_after_restart(const TempHome& home,
                         const std::vector<std::string>& provider_keys = {provider_key()}) {
  AppState state;
  prepare_state(state, home);
  ASSERT_TRUE(setup_app(state).ok());
  shutdown_app(state);

  Result<Registry> registry = load_registry(home.path());
  ASSERT_TRUE(registry.ok()) << registry.error();
  ASSERT_TRUE(registry->active_account_key.has_value());
  const std::string active = *registry->active_account_key;
  EXPECT_EQ(live_owner(home, *registry), active);
  const bool provider_active =
      std::find(provider_keys.begin(), provider_keys.end(), active) != provider_keys.end();
  const bool provider_block =
      read_bytes(home.config()).find("model_provider = ") != std::string::npos;
  EXPECT_EQ(provider_block, provider_active) << active << "\n" << read_bytes(home.config());
  for (const auto& dir : {home.path(), home.accounts()}) {
    for (const auto& name : names_in(dir)) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
  }
}

// Runs `work` on a home made by `prepare` once to count its write steps and
// to check where it ends (`finished`); then once for every step, in a child
// killed right at that step, checking what the kill left with `after_kill`.
void kill_at_every_write_step(const std::function<void(const TempHome&)>& prepare,
                              const std::function<void(AppState&)>& work,
                              const std::function<void(const TempHome&)>& finished, long min_steps,
                              const std::function<void(const TempHome&)>& after_kill) {
  long total = 0;
  {
    TempHome home;
    prepare(home);
    AppState state;
    prepare_state(state, home);
    g_steps_seen = 0;
    g_steps_left = -1;
    set_fs_step_hook(step_hook);
    work(state);
    set_fs_step_hook(nullptr);
    total = g_steps_seen.load();
    finished(home);
  }
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_GT(total, min_steps);

  for (long step = 1; step <= total; ++step) {
    SCOPED_TRACE("killed at write step " + std::to_string(step) + " of " + std::to_string(total));
    TempHome home;
    prepare(home);
    if (::testing::Test::HasFatalFailure()) return;
    ::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AppState state;
      prepare_state(state, home);
      g_steps_left = step;
      set_fs_step_hook(step_hook);
      work(state);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    after_kill(home);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(CrashSafety, KilledAtEveryWriteStepLeavesWholeFilesThatAgreeAfterARestart) {
  kill_at_every_write_step(
      seed, scenario,
      [](const TempHome& home) {
        Result<Registry> registry = load_registry(home.path());
        ASSERT_TRUE(registry.ok());
        ASSERT_EQ(registry->active_account_key, std::optional<std::string>(kB));
        ASSERT_EQ(registry->accounts.size(), 2u);
      },
      20,
      [](const TempHome& home) {
        check_after_crash(home);
        check_after_restart(home);
      });
}

// A new key for the active provider account, killed at every write step:
// the restart never finds auth.json holding a key that no listed account
// owns, so neither the old key nor the new one is left only in an unlisted
// snapshot.
TEST(CrashSafety, AKeyUpdateKilledAtEveryWriteStepLeavesFilesThatAgreeAfterARestart) {
  const std::string renewed_key = provider_account_key("api.example.org", "sk-renewed");
  kill_at_every_write_step(
      [](const TempHome& home) {
        seed(home);
        AppState state;
        prepare_state(state, home);
        Json opts = {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "sk-crash"}};
        ASSERT_EQ(cmd_login_api(state, opts).value()["ok"], true);
      },
      [](AppState& state) {
        const Json answer =
            cmd_update_provider_account(state, provider_key(), Json{{"apiKey", "sk-renewed"}})
                .value();
        EXPECT_EQ(answer["ok"], true) << answer.dump();
      },
      [&](const TempHome& home) {
        Result<Registry> registry = load_registry(home.path());
        ASSERT_TRUE(registry.ok());
        ASSERT_EQ(registry->active_account_key, std::optional<std::string>(renewed_key));
        EXPECT_FALSE(std::filesystem::exists(account_auth_path(home.path(), provider_key())));
      },
      5,
      [&](const TempHome& home) {
        check_after_crash(home);
        check_after_restart(home, {provider_key(), renewed_key});
      });
}

// Codex reads auth.json whenever it likes: during 100 switches a reader
// polling it and the snapshots never meets an empty or torn file.
TEST(CrashSafety, AReaderDuringOneHundredSwitchesOnlyEverSeesWholeFiles) {
  TempHome home;
  seed(home);
  AppState state;
  prepare_state(state, home);
  Json opts = {{"baseUrl", "https://api.example.org/v1"},
               {"apiKey", "sk-crash"},
               {"name", "Example"},
               {"model", "gpt-5.6-sol"}};
  ASSERT_EQ(cmd_login_api(state, opts).value()["ok"], true);
  const std::vector<std::filesystem::path> watched = {
      home.auth(), account_auth_path(home.path(), kA), account_auth_path(home.path(), kB),
      account_auth_path(home.path(), provider_key())};

  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::vector<std::string> bad;
  std::thread reader([&] {
    while (!done.load() || reads.load() == 0) {
      for (const auto& path : watched) {
        const std::string bytes = read_bytes(path);
        reads.fetch_add(1);
        if (!parse_json(bytes).ok() && bad.size() < 5)
          bad.push_back(path.filename().string() + ": [" + bytes + "]");
      }
    }
  });
  const std::string keys[] = {kB, provider_key(), kA};
  for (int i = 0; i < 100; ++i) {
    Json answer = cmd_switch_account(state, keys[i % 3]).value();
    if (answer["ok"] != true) {
      ADD_FAILURE() << answer.dump();
      break;
    }
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(bad.empty()) << bad.front();
}

// Codex refreshes the tokens of whatever account auth.json holds, at moments
// of its own: here at every single write step of a switch, so that a
// refresh lands in every gap between two steps. Each refresh spends the
// refresh token it read and writes the next one, as Codex writes auth.json
// (a whole new file renamed over it).
struct CodexRefreshes {
  std::filesystem::path live;
  std::map<std::string, std::string> spent_for;  // new token -> the token it was refreshed from
  std::set<std::string> spent;
  std::vector<std::string> stale;  // refreshes that started from a spent token
  long count = 0;
};
CodexRefreshes* g_codex = nullptr;

void codex_refreshes(FsStep, const std::filesystem::path&) {
  CodexRefreshes& codex = *g_codex;
  Result<Json> live = parse_json(read_bytes(codex.live));
  if (!live) return;
  const std::optional<AccountIdentity> identity = identity_from_auth(*live);
  const std::optional<std::string> token = auth_token(*live, "refresh_token");
  if (!identity || !token) return;
  if (!codex.spent.insert(*token).second) codex.stale.push_back(*token);
  const std::string next = identity->account_id + "-refresh-" + std::to_string(++codex.count);
  codex.spent_for[next] = *token;
  (*live)["tokens"]["refresh_token"] = next;
  const std::filesystem::path temp = codex.live.parent_path() / ".auth-codex";
  write_bytes(temp, auth_to_file_text(*live));
  if (::rename(temp.c_str(), codex.live.c_str()) != 0) ADD_FAILURE() << "codex could not write";
}

// A refresh that lands while a switch runs is never lost: what auth.json
// holds at the instant it is replaced goes to its account's snapshot, so no
// later refresh starts from a spent token.
TEST(CrashSafety, CodexRefreshingAtEveryStepOfOneHundredSwitchesLosesNoToken) {
  TempHome home;
  seed(home);
  AppState state;
  prepare_state(state, home);
  CodexRefreshes codex;
  codex.live = home.auth();
  g_codex = &codex;
  set_fs_step_hook(codex_refreshes);
  for (int i = 0; i < 100; ++i) {
    const Json answer = cmd_switch_account(state, i % 2 == 0 ? kB : kA).value();
    if (answer["ok"] != true) {
      ADD_FAILURE() << answer.dump();
      break;
    }
  }
  set_fs_step_hook(nullptr);
  g_codex = nullptr;

  std::set<std::string> kept;
  for (const std::filesystem::path& path :
       {home.auth(), account_auth_path(home.path(), kA), account_auth_path(home.path(), kB)}) {
    kept.insert(*auth_token(*parse_json(read_bytes(path)), "refresh_token"));
  }
  std::vector<std::string> lost;
  for (const auto& [token, from] : codex.spent_for) {
    if (!codex.spent.contains(token) && !kept.contains(token)) lost.push_back(token);
  }
  EXPECT_GT(codex.count, 200);
  EXPECT_EQ(lost, std::vector<std::string>{}) << "of " << codex.count << " refreshes";
  EXPECT_EQ(codex.stale, std::vector<std::string>{});
}

// Two copies started at once on a damaged registry, with one good backup and
// three newer damaged copies: neither may prune the good backup away, and
// every account is still there afterwards. Twenty double starts.
TEST(CrashSafety, TwoCopiesStartingOnADamagedRegistryKeepEveryAccount) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("double start " + std::to_string(round));
    TempHome home;
    seed(home);
    const std::string good = read_bytes(registry_path(home.path()));
    const auto dir = home.accounts();
    write_bytes(dir / "registry.json.bak.20240101-000000", good);
    set_mtime(dir / "registry.json.bak.20240101-000000", 1000);
    for (int i = 1; i <= 3; ++i) {
      const auto copy = dir / ("registry.json.bak.20240101-00000" + std::to_string(i));
      write_bytes(copy, "{\"accounts\": [" + std::to_string(i));
      set_mtime(copy, 1000 + i);
    }
    write_bytes(registry_path(home.path()), "{\"accounts\": [");

    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    ::fflush(nullptr);
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        char go = 0;
        // Both wait here until the parent lets them start together.
        if (::read(gate[0], &go, 1) != 1) ::_exit(2);
        AppState state;
        prepare_state(state, home);
        const bool ok = setup_app(state).ok();
        shutdown_app(state);
        ::_exit(ok ? 0 : 1);
      }
    }
    ::close(gate[0]);
    ASSERT_EQ(::write(gate[1], "gg", 2), 2);
    ::close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Result<Registry> registry = load_registry(home.path());
    ASSERT_TRUE(registry.ok()) << registry.error();
    ASSERT_EQ(registry->accounts.size(), 2u);
    EXPECT_EQ(registry->accounts[0].account_key, kA);
    EXPECT_EQ(registry->accounts[1].account_key, kB);
  }
}

}  // namespace
}  // namespace trellick::testing
