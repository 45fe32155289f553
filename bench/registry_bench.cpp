// Load and save of registry.json and the registry's two texts (the file and
// the page's answer) for registries of 10, 1,000 and 10,000 accounts, each
// beside its floor:
//   Load              reading the file's bytes
//   Parse             the file's bytes read as a registry (parse_registry,
//                     whose large registries are read in slices on several
//                     threads); floor: the same read in one piece on this
//                     thread (parse_registry_on_one_thread), so the ratio
//                     is what the slices save
//   SaveChanged       one alias changed each time: serialise, compare, back
//                     up, synced temporary file, rename; floor: copying the
//                     old bytes aside and replacing the file synced
//   SaveUnchanged     bytes equal to the file's; floor: reading the file and
//                     setting its mode
//   FileText          the text of registry.json; floor: copying that many
//                     bytes into a new string
//   Answer            the answer of a changing command (registry_ok_response
//                     as compact text); floor: copying that many bytes
//   PageChanges       that answer, one alias changed, made into its changes
//                     against the registry the page holds (PageRegistries);
//                     floor: copying the answer's bytes. Counters: the whole
//                     answer's bytes and the changes' bytes

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/answers/answers.h"
#include "core/answers/page_registries.h"
#include "core/registry/registry_store.h"

namespace trellick::bench {
namespace {

void spread_10(benchmark::internal::Benchmark* row) {
  spread(row);
}

void BM_LoadRegistry(benchmark::State& state) {
  TempDir home;
  Registry r = make_registry(state.range(0));
  if (!save_registry(home.path(), r)) state.SkipWithError("save failed");
  const std::filesystem::path path = registry_path(home.path());
  Timings timings;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto loaded = load_registry(home.path());
    const double measured = seconds_since(t0);
    if (!loaded) state.SkipWithError(loaded.error().c_str());
    benchmark::DoNotOptimize(loaded);

    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(read_bytes(path));
    timings.add(measured, seconds_since(t1));
    state.SetIterationTime(measured);
  }
  timings.report(state);
}

void BM_ParseRegistry(benchmark::State& state) {
  const std::string bytes = registry_to_file_text(make_registry(state.range(0)));
  Timings timings;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto read = parse_registry(bytes);
    const double measured = seconds_since(t0);
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);

    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(parse_registry_on_one_thread(bytes));
    timings.add(measured, seconds_since(t1));
    state.SetIterationTime(measured);
  }
  timings.report(state);
}

void BM_SaveRegistryChanged(benchmark::State& state) {
  TempDir dir;
  const std::filesystem::path home = dir.path() / "home";
  const std::filesystem::path raw = dir.path() / "raw";
  std::filesystem::create_directories(raw);
  Registry r = make_registry(state.range(0));
  if (!save_registry(home, r)) state.SkipWithError("save failed");
  const std::string bytes = read_bytes(registry_path(home));
  write_bytes(raw / "registry.json", bytes, false);
  Timings timings;
  int64_t n = 0;
  for (auto _ : state) {
    r.accounts[0].alias = "alias " + std::to_string(++n);
    const auto t0 = Clock::now();
    if (!save_registry(home, r)) state.SkipWithError("save failed");
    const double measured = seconds_since(t0);

    const auto t1 = Clock::now();
    write_bytes(raw / ("registry.json.bak." + std::to_string(n % 5)),
                read_bytes(raw / "registry.json"), false);
    replace_synced(raw / "registry.json", bytes);
    timings.add(measured, seconds_since(t1));
    state.SetIterationTime(measured);
  }
  timings.report(state);
}

void BM_SaveRegistryUnchanged(benchmark::State& state) {
  TempDir home;
  Registry r = make_registry(state.range(0));
  if (!save_registry(home.path(), r)) state.SkipWithError("save failed");
  const std::filesystem::path path = registry_path(home.path());
  Timings timings;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!save_registry(home.path(), r)) state.SkipWithError("save failed");
    const double measured = seconds_since(t0);

    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(read_bytes(path));
    ::chmod(path.c_str(), 0600);
    timings.add(measured, seconds_since(t1));
    state.SetIterationTime(measured);
  }
  timings.report(state);
}

// Copying `size` bytes into a fresh string: the least any writer of a text
// of that size does.
double copy_floor(const std::string& like) {
  const auto t0 = Clock::now();
  std::string copy(like.data(), like.size());
  benchmark::DoNotOptimize(copy);
  return seconds_since(t0);
}

void BM_RegistryFileText(benchmark::State& state) {
  const Registry r = make_registry(state.range(0));
  const std::string sample = registry_to_file_text(r);
  Timings timings;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::string text = registry_to_file_text(r);
    const double measured = seconds_since(t0);
    benchmark::DoNotOptimize(text);
    timings.add(measured, copy_floor(sample));
    state.SetIterationTime(measured);
  }
  timings.report(state);
}

void BM_RegistryAnswer(benchmark::State& state) {
  const Registry r = make_registry(state.range(0));
  const std::string sample = json_response_body(registry_ok_response(r));
  Timings timings;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::string text = json_response_body(registry_ok_response(r));
    const double measured = seconds_since(t0);
    benchmark::DoNotOptimize(text);
    timings.add(measured, copy_floor(sample));
    state.SetIterationTime(measured);
  }
  timings.report(state);
  state.counters["answer_bytes"] = static_cast<double>(sample.size());
}

void BM_RegistryPageChanges(benchmark::State& state) {
  Registry r = make_registry(state.range(0));
  PageRegistries registries;
  // The page holds the first registry it was sent.
  const std::string sample = json_response_body(registry_ok_response(r));
  const std::string first = registries.wrap(sample);
  const size_t seq_at = first.find("\"seq\":") + 6;
  registries.acknowledge(std::stoll(first.substr(seq_at)));
  Timings timings;
  int64_t n = 0;
  size_t answer_bytes = 0, sent_bytes = 0;
  for (auto _ : state) {
    r.accounts[0].alias = "alias " + std::to_string(++n);
    std::string answer = json_response_body(registry_ok_response(r));
    answer_bytes = answer.size();
    const auto t0 = Clock::now();
    std::string sent = registries.wrap(std::move(answer));
    const double measured = seconds_since(t0);
    sent_bytes = sent.size();
    benchmark::DoNotOptimize(sent);
    timings.add(measured, copy_floor(sample));
    state.SetIterationTime(measured);
  }
  timings.report(state);
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  state.counters["sent_bytes"] = static_cast<double>(sent_bytes);
}

#define TRELLICK_REGISTRY_ROWS(bm)    \
  BENCHMARK(bm)                       \
      ->Arg(10)                       \
      ->Arg(1000)                     \
      ->Arg(10000)                    \
      ->UseManualTime()               \
      ->Unit(benchmark::kMillisecond) \
      ->Apply(spread_10)

TRELLICK_REGISTRY_ROWS(BM_LoadRegistry);
TRELLICK_REGISTRY_ROWS(BM_ParseRegistry);
TRELLICK_REGISTRY_ROWS(BM_SaveRegistryChanged);
TRELLICK_REGISTRY_ROWS(BM_SaveRegistryUnchanged);
TRELLICK_REGISTRY_ROWS(BM_RegistryFileText);
TRELLICK_REGISTRY_ROWS(BM_RegistryAnswer);
TRELLICK_REGISTRY_ROWS(BM_RegistryPageChanges);

}  // namespace
}  // namespace trellick::bench
