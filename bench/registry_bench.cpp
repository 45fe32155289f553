// Load and save of registry.json for registries of 10, 1,000 and 10,000
// accounts. The counter "per_account" is the time per account.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/model/registry_model.h"
#include "core/registry/registry_store.h"

namespace {

using namespace trellick;

Registry make_registry(int64_t count) {
  Registry r;
  r.active_account_key = "user-0::acct-0";
  for (int64_t i = 0; i < count; ++i) {
    Account a;
    a.account_key = "user-" + std::to_string(i) + "::acct-" + std::to_string(i);
    a.chatgpt_account_id = "acct-" + std::to_string(i);
    a.chatgpt_user_id = "user-" + std::to_string(i);
    a.email = "person" + std::to_string(i) + "@example.com";
    a.alias = i % 2 ? "工作" : "";
    a.plan = "plus";
    a.auth_mode = "chatgpt";
    a.created_at = 1700000000 + i;
    a.last_usage = Json::parse(R"({"primary": {"used_percent": 12.5, "window_minutes": 300,
        "resets_at": 1700003600}, "secondary": {"used_percent": 40.0, "window_minutes": 10080,
        "resets_at": 1700600000}, "credits": {"has_credits": false, "unlimited": false,
        "balance": null}, "plan_type": "plus"})");
    a.last_usage_at = 1700000500;
    a.extra["future_field"] = Json{{"b", 1}, {"a", "x"}};
    r.accounts.push_back(std::move(a));
  }
  return r;
}

class TempHome {
 public:
  TempHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trellick-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void set_per_account(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["per_account"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LoadRegistry(benchmark::State& state) {
  TempHome home;
  Registry r = make_registry(state.range(0));
  if (!save_registry(home.path(), r)) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = load_registry(home.path());
    if (!loaded) state.SkipWithError(loaded.error().c_str());
    benchmark::DoNotOptimize(loaded);
  }
  set_per_account(state);
}

// A save that changes one alias each time: serialise, compare, back up,
// temporary file, fsync, rename, prune.
void BM_SaveRegistryChanged(benchmark::State& state) {
  TempHome home;
  Registry r = make_registry(state.range(0));
  int64_t n = 0;
  for (auto _ : state) {
    r.accounts[0].alias = "alias " + std::to_string(++n);
    if (!save_registry(home.path(), r)) state.SkipWithError("save failed");
  }
  set_per_account(state);
}

// A save whose bytes equal the file's: serialise, compare, chmod.
void BM_SaveRegistryUnchanged(benchmark::State& state) {
  TempHome home;
  Registry r = make_registry(state.range(0));
  if (!save_registry(home.path(), r)) state.SkipWithError("save failed");
  for (auto _ : state) {
    if (!save_registry(home.path(), r)) state.SkipWithError("save failed");
  }
  set_per_account(state);
}

void BM_RegistryToFileText(benchmark::State& state) {
  Registry r = make_registry(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(registry_to_file_text(r));
  set_per_account(state);
}

}  // namespace

BENCHMARK(BM_LoadRegistry)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveRegistryChanged)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveRegistryUnchanged)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegistryToFileText)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
