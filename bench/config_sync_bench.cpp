// sync_codex_config for the provider acme on a config.toml that already
// declares [model_providers.acme], [model_providers.acme-trellick] and
// [model_providers.acme-trellick-2 ... N], so the table id search must walk
// past N taken ids. The floor: reading the same config.toml and splitting it
// into lines, which every sync does anyway.

#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "core/codex_config/config_sync.h"

namespace trellick::bench {
namespace {

std::string config_with_headers(int64_t count) {
  std::string text = "model = \"o3\"\n[model_providers.acme]\nname = \"mine\"\n";
  text += "[model_providers.acme-trellick]\nname = \"mine\"\n";
  for (int64_t i = 2; i <= count; ++i) {
    text += "[model_providers.acme-trellick-" + std::to_string(i) + "]\nname = \"mine\"\n";
  }
  return text;
}

size_t read_and_split(const std::filesystem::path& path) {
  const std::string bytes = read_bytes(path);
  std::vector<std::string_view> lines;
  const std::string_view text(bytes);
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  lines.emplace_back(text.substr(start));
  return lines.size();
}

void BM_TableIdSearch(benchmark::State& state) {
  TempDir home;
  const std::filesystem::path config = codex_config_path(home.path());
  write_bytes(config, config_with_headers(state.range(0)), false);

  Provider provider;
  provider.id = "acme";
  provider.base_url = "https://api.acme.test/v1";
  provider.model = "gpt-5.6-sol";
  provider.model_reasoning_effort = "high";

  Timings timings;
  int64_t failures = 0;
  size_t lines = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The first sync writes the blocks; later ones find nothing to change
    // but still choose the table id afresh.
    if (!sync_codex_config(home.path(), provider).ok()) ++failures;
    const double measured = seconds_since(t0);
    const auto t1 = Clock::now();
    lines += read_and_split(config);
    timings.add(measured, seconds_since(t1));
    state.SetIterationTime(measured);
  }
  benchmark::DoNotOptimize(lines);
  timings.report(state);
  state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK(BM_TableIdSearch)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* row) { spread(row, 5); });

}  // namespace
}  // namespace trellick::bench
