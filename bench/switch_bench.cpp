// switch_account on registries of 10, 1,000 and 10,000 accounts, beside its
// floor: the least file work a crash-safe switch cannot avoid, in a Codex
// home of the same shape (an accounts folder holding a snapshot per
// account, the registry of that size, auth.json and config.toml). The floor
// reads what a switch must read (auth.json, the target's snapshot,
// config.toml), keeps the replaced auth.json and registry.json as backups by
// giving each a second name (the oldest backup's name reused), and replaces
// both files through a synced temporary file, a rename and a synced
// directory. The floor is mostly fsync, so floor_ms gives the absolute figure
// beside the ratio. The command runs on the main thread: max_ms is the
// longest the window waited for one switch.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/codex_config/config_sync.h"
#include "core/commands/dispatcher.h"
#include "core/credentials/auth_store.h"
#include "core/fs/accounts_dir.h"
#include "core/registry/registry_store.h"
#include "core/state/app_state.h"

namespace trellick::bench {
namespace {

constexpr std::string_view kConfigText = "model = \"gpt-5\"\n\n[features]\nweb_search = true\n";

// Gives `file` the name `copy`, in place of an older file of that name.
void relink(const std::filesystem::path& file, const std::filesystem::path& copy) {
  ::unlink(copy.c_str());
  (void)::link(file.c_str(), copy.c_str());
}

// A Codex home whose accounts folder holds a snapshot for each of `count`
// accounts (written unsynced: only their number matters here).
void fill_home(const std::filesystem::path& home, int64_t count, const std::string& registry_text) {
  std::filesystem::create_directories(accounts_dir(home));
  for (int64_t i = 0; i < count; ++i) {
    write_bytes(account_auth_path(home, account_key_for(i)), auth_to_file_text(chatgpt_auth_for(i)),
                false);
  }
  write_bytes(registry_path(home), registry_text, false);
  write_bytes(live_auth_path(home), auth_to_file_text(chatgpt_auth_for(0)), false);
  write_bytes(codex_config_path(home), kConfigText, false);
  sync_dir(accounts_dir(home));
}

void BM_SwitchAccount(benchmark::State& state) {
  const int64_t count = state.range(0);
  TempDir dir;
  const std::filesystem::path home = dir.path() / "home";
  const std::filesystem::path raw = dir.path() / "raw";

  Registry registry = make_registry(count);
  registry.schema_version = kRegistrySchemaVersion;
  const std::string registry_text = registry_to_file_text(registry);
  fill_home(home, count, registry_text);
  fill_home(raw, count, registry_text);

  AppState app;
  app.codex_home = home;
  // The window loaded the registry when it opened; a switch starts from there.
  dispatch_command(app, "get_registry", Json::object(), [](CommandReply) {});
  Timings timings;
  int64_t turn = 0, failures = 0;
  for (auto _ : state) {
    ++turn;
    const std::string target = account_key_for(turn % 2);
    const auto t0 = Clock::now();
    // The call as the page makes it, up to the answer's text.
    std::string answer;
    dispatch_command(app, "switch_account", Json{{"accountKey", target}},
                     [&](CommandReply reply) { answer = std::move(reply.text); });
    const double measured = seconds_since(t0);
    if (answer.rfind(R"({"ok":true,)", 0) != 0) ++failures;

    const auto t1 = Clock::now();
    const std::string live = read_bytes(live_auth_path(raw));
    const std::string snapshot = read_bytes(account_auth_path(raw, target));
    const std::string config = read_bytes(codex_config_path(raw));
    if (live.empty() || snapshot.empty() || config.empty()) ++failures;
    const std::string slot = std::to_string(turn % 5);
    relink(live_auth_path(raw), accounts_dir(raw) / ("auth.json.bak." + slot));
    replace_synced(live_auth_path(raw), snapshot);
    relink(registry_path(raw), accounts_dir(raw) / ("registry.json.bak." + slot));
    replace_synced(registry_path(raw), registry_text);
    timings.add(measured, seconds_since(t1));
    state.SetIterationTime(measured);
  }
  timings.report(state);
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["registry_bytes"] = static_cast<double>(registry_text.size());
}

BENCHMARK(BM_SwitchAccount)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* row) { spread(row); });

}  // namespace
}  // namespace trellick::bench
