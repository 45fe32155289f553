// switch_account on registries of 10, 1,000 and 10,000 accounts, beside its
// floor: the raw file work a switch cannot avoid, on files of the same sizes
// (reading registry.json, copying auth.json and registry.json to backups,
// writing auth.json, and replacing registry.json through a synced temporary
// file and a rename). The floor is mostly fsync, so the ratio depends on the
// disk; floor_ms gives the absolute figure beside it. The command runs on
// the main thread: max_ms is the longest the window waited for one switch.
// safe_floor_ms and safe_ratio compare with the same raw work done as
// crash-safely as a switch must do it: each backup the replaced file itself
// under a second name (the oldest backup deleted), auth.json and
// registry.json each through a synced temporary file, a rename and a synced
// directory: four fsyncs instead of two, and no copying.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/commands/dispatcher.h"
#include "core/credentials/auth_store.h"
#include "core/fs/private_files.h"
#include "core/registry/registry_store.h"
#include "core/state/app_state.h"

namespace trellick::bench {
namespace {

// Gives `file` the name `copy`, in place of an older file of that name.
void relink(const std::filesystem::path& file, const std::filesystem::path& copy) {
  ::unlink(copy.c_str());
  (void)::link(file.c_str(), copy.c_str());
}

void BM_SwitchAccount(benchmark::State& state) {
  const int64_t count = state.range(0);
  TempDir dir;
  const std::filesystem::path home = dir.path() / "home";
  const std::filesystem::path raw = dir.path() / "raw";
  std::filesystem::create_directories(raw);

  Registry registry = make_registry(count);
  if (!save_registry(home, registry)) state.SkipWithError("save failed");
  // Only the two accounts that take turns need snapshots.
  for (int64_t i = 0; i < 2 && i < count; ++i) {
    (void)write_private_file(account_auth_path(home, account_key_for(i)),
                             auth_to_file_text(chatgpt_auth_for(i)));
  }
  (void)write_private_file(live_auth_path(home), auth_to_file_text(chatgpt_auth_for(0)));

  AppState app;
  app.codex_home = home;
  const std::string registry_bytes = read_bytes(registry_path(home));
  const std::string auth_bytes = read_bytes(live_auth_path(home));
  write_bytes(raw / "registry.json", registry_bytes, false);
  write_bytes(raw / "auth.json", auth_bytes, false);

  Timings timings, safe;
  int64_t turn = 0, failures = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The call as the page makes it, up to the answer's text.
    std::string answer;
    dispatch_command(app, "switch_account", Json{{"accountKey", account_key_for(++turn % 2)}},
                     [&](CommandReply reply) { answer = std::move(reply.text); });
    const double measured = seconds_since(t0);
    if (answer.rfind(R"({"ok":true,)", 0) != 0) ++failures;

    const auto t1 = Clock::now();
    const std::string current = read_bytes(raw / "registry.json");
    write_bytes(raw / ("auth.json.bak." + std::to_string(turn % 5)), read_bytes(raw / "auth.json"),
                false);
    write_bytes(raw / "auth.json", auth_bytes, false);
    write_bytes(raw / ("registry.json.bak." + std::to_string(turn % 5)), current, false);
    replace_synced(raw / "registry.json", registry_bytes);
    const double floor = seconds_since(t1);

    // The same work as crash-safe as a switch must make it.
    const auto t2 = Clock::now();
    const std::string before = read_bytes(raw / "registry.json");
    relink(raw / "auth.json", raw / ("safe-auth.json.bak." + std::to_string(turn % 5)));
    replace_synced(raw / "auth.json", auth_bytes);
    relink(raw / "registry.json", raw / ("safe-registry.json.bak." + std::to_string(turn % 5)));
    replace_synced(raw / "registry.json", registry_bytes);
    safe.add(measured, seconds_since(t2));

    timings.add(measured, floor);
    state.SetIterationTime(measured);
  }
  timings.report(state);
  safe.report(state, "safe_");
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["registry_bytes"] = static_cast<double>(registry_bytes.size());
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
