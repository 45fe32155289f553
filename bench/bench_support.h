#pragma once
// What the benchmarks share: registries of a given size, a throw-away Codex
// home, the raw file work that is the floor of a command, and the counters
// every row reports.
//
// Each row runs the measured work and its floor in turns inside one
// iteration, so both see the same machine at the same moment; the row's time
// is the measured work alone (manual time). Counters per repetition:
//   floor_ms  the floor's time per iteration
//   ratio     measured time over floor time, summed over the repetition
//   max_ms    the longest single run of the measured work (for work that
//             holds the main thread)
// Every row runs as repetitions (spread(), 10 by default) and reports the
// min, median and max of each figure over them (Google Benchmark aggregates).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/model/registry_model.h"
#include "core/util/json.h"

namespace trellick::bench {

using Clock = std::chrono::steady_clock;

// A directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "user-<i>::acct-<i>"
std::string account_key_for(int64_t i);
// A ChatGPT StoredAuth for account i: identity token, a 1,200-byte access
// token, refresh token and account id.
Json chatgpt_auth_for(int64_t i);
// `count` ChatGPT accounts with stored usage, as a real registry holds them
// (every fourth one with an alias, some in Chinese, and an unrecognised key);
// the first one active.
Registry make_registry(int64_t count);

// Plain POSIX file work, nothing of the program's own.
std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes, bool sync);
void sync_dir(const std::filesystem::path& dir);
// The least an atomic replacement of `path` with `bytes` costs: a synced
// temporary file beside it, a rename, a synced directory.
void replace_synced(const std::filesystem::path& path, std::string_view bytes);

double seconds_since(Clock::time_point start);

// Repetitions of a row, reported as min, median and max (and mean) of its
// time and counters.
void spread(benchmark::internal::Benchmark* row, int repetitions = 10);

// Time of the measured work and of its floor, gathered over one repetition.
class Timings {
 public:
  void add(double measured_seconds, double floor_seconds);
  // Sets the row's counters (floor_ms, ratio, max_ms), their names prefixed.
  void report(benchmark::State& state, const std::string& prefix = "") const;

 private:
  double measured_ = 0, floor_ = 0, max_ = 0;
  int64_t runs_ = 0;
};

}  // namespace trellick::bench
