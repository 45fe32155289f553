// switch_account on registries of 10, 1,000 and 10,000 accounts, beside the
// raw file work a switch cannot avoid: reading registry.json, copying
// auth.json and registry.json to their backups, writing auth.json, and
// writing registry.json through a synced temporary file and a rename, all of
// the same sizes. The counter "ratio" is switch time over raw time.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app/registry_watcher.h"
#include "core/commands/command_handlers.h"
#include "core/credentials/auth_store.h"
#include "core/fs/private_files.h"
#include "core/model/registry_model.h"
#include "core/registry/registry_store.h"
#include "core/state/app_state.h"
#include "core/util/base64.h"

namespace {

using namespace trellick;
using Clock = std::chrono::steady_clock;

std::string jwt(const Json& claims) {
  return base64url_encode_unpadded(R"({"alg":"none"})") + "." +
         base64url_encode_unpadded(claims.dump()) + ".sig";
}

Json auth_for(int64_t i) {
  const std::string user = "user-" + std::to_string(i), acct = "acct-" + std::to_string(i);
  Json claims = {
      {"email", user + "@example.com"},
      {"https://api.openai.com/auth", {{"chatgpt_user_id", user}, {"chatgpt_account_id", acct}}}};
  return Json{{"auth_mode", "chatgpt"},
              {"last_refresh", "2026-01-01T00:00:00+00:00"},
              {"tokens",
               {{"id_token", jwt(claims)},
                {"access_token", std::string(1200, 'a')},
                {"refresh_token", "rt-" + acct},
                {"account_id", acct}}}};
}

Registry make_registry(int64_t count) {
  Registry r;
  for (int64_t i = 0; i < count; ++i) {
    Account a;
    a.account_key = "user-" + std::to_string(i) + "::acct-" + std::to_string(i);
    a.chatgpt_account_id = "acct-" + std::to_string(i);
    a.chatgpt_user_id = "user-" + std::to_string(i);
    a.email = "user-" + std::to_string(i) + "@example.com";
    a.plan = "plus";
    a.auth_mode = "chatgpt";
    a.created_at = 1700000000 + i;
    a.last_usage = Json{{"primary", {{"used_percent", 12.5}, {"resets_at", 1700003600}}},
                        {"secondary", {{"used_percent", 40.0}, {"resets_at", 1700600000}}}};
    a.last_usage_at = 1700000500;
    r.accounts.push_back(std::move(a));
  }
  r.active_account_key = r.accounts[0].account_key;
  return r;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (sync) ::fsync(fd);
  ::close(fd);
}

void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void BM_SwitchAccount(benchmark::State& state) {
  const int64_t count = state.range(0);
  char pattern[] = "/tmp/trellick-switch-bench-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  const std::filesystem::path accounts = home / "accounts";
  const std::filesystem::path raw = home / "raw";
  std::filesystem::create_directories(accounts);
  std::filesystem::create_directories(raw);

  Registry registry = make_registry(count);
  (void)save_registry(home, registry);
  // Only the two accounts that take turns need snapshots.
  for (int64_t i = 0; i < 2 && i < count; ++i) {
    (void)write_private_file(account_auth_path(home, registry.accounts[i].account_key),
                             auth_to_file_text(auth_for(i)));
  }
  (void)write_private_file(live_auth_path(home), auth_to_file_text(auth_for(0)));

  AppState app;
  app.codex_home = home;
  const std::string keys[2] = {registry.accounts[0].account_key, registry.accounts[1].account_key};
  const std::string registry_bytes = slurp(registry_path(home));
  const std::string auth_bytes = slurp(live_auth_path(home));
  write_file(raw / "registry.json", registry_bytes, false);
  write_file(raw / "auth.json", auth_bytes, false);

  double switch_seconds = 0, raw_seconds = 0;
  int64_t turn = 0, failures = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Json answer = cmd_switch_account(app, keys[++turn % 2]);
    const auto t1 = Clock::now();
    if (answer.value("ok", false) != true) ++failures;

    // The raw work of one switch.
    const std::string current = slurp(raw / "registry.json");
    write_file(raw / ("auth.json.bak." + std::to_string(turn % 5)), slurp(raw / "auth.json"),
               false);
    write_file(raw / "auth.json", auth_bytes, false);
    write_file(raw / ("registry.json.bak." + std::to_string(turn % 5)), current, false);
    write_file(raw / "registry.json.tmp", registry_bytes, true);
    std::filesystem::rename(raw / "registry.json.tmp", raw / "registry.json");
    sync_dir(raw);
    const auto t2 = Clock::now();

    const double switch_time = std::chrono::duration<double>(t1 - t0).count();
    switch_seconds += switch_time;
    raw_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(switch_time);
  }
  state.counters["ratio"] = raw_seconds > 0 ? switch_seconds / raw_seconds : 0;
  state.counters["raw_ms"] =
      benchmark::Counter(raw_seconds * 1000 / static_cast<double>(state.iterations()));
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["registry_bytes"] = static_cast<double>(registry_bytes.size());
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

BENCHMARK(BM_SwitchAccount)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
