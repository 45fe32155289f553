/*
 * Helpers the benchmarks share: a self-removing temporary directory, synthetic registries and
 * stored credentials numbered by index, plain POSIX reads and writes that serve as the floor for
 * measured commands, and timing counters. A row times its work and the floor beside it, passes
 * both to Timings::add on each iteration, then calls Timings::report once to set the counters;
 * spread sets the repetitions that the min and max are taken over.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/util/base64.h"

namespace trellick::bench {

// mkdtemp fills in the XXXXXX of the pattern in place and creates the directory; without it no
// benchmark can run, so failure aborts.
TempDir::TempDir() {
  char pattern[] = "/tmp/trellick-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  path_ = pattern;
}

// The error_code overload means a failed removal is ignored instead of throwing from a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// For i = 7 this gives "user-7::acct-7", built from the same ids make_registry and
// chatgpt_auth_for use, so auth files written for i line up with account i.
std::string account_key_for(int64_t i) {
  return "user-" + std::to_string(i) + "::acct-" + std::to_string(i);
}

Json chatgpt_auth_for(int64_t i) {
  const std::string user = "user-" + std::to_string(i), acct = "acct-" + std::to_string(i);
  const Json claims = {
      {"email", user + "@example.com"},
      {"https://api.openai.com/auth",
       {{"chatgpt_user_id", user}, {"chatgpt_account_id", acct}, {"chatgpt_plan_type", "plus"}}}};
  // The identity token has the three dot-separated parts of a JWT: an unsigned header, the claims
  // as unpadded base64url, and a literal "sig" in place of a signature.
  const std::string id_token = base64url_encode_unpadded(R"({"alg":"none"})") + "." +
                               base64url_encode_unpadded(claims.dump()) + ".sig";
  return Json{{"auth_mode", "chatgpt"},
              {"last_refresh", "2026-01-01T00:00:00+00:00"},
              {"tokens",
               {{"id_token", id_token},
                {"access_token", std::string(1200, 'a')},
                {"refresh_token", "rt-" + acct},
                {"account_id", acct}}}};
}

Registry make_registry(int64_t count) {
  Registry r;
  r.accounts.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    Account a;
    a.account_key = account_key_for(i);
    a.chatgpt_account_id = "acct-" + std::to_string(i);
    a.chatgpt_user_id = "user-" + std::to_string(i);
    a.email = "user-" + std::to_string(i) + "@example.com";
    // Indexes 1, 5, 9, 13 and so on get an alias; of those, 1, 9, 17 and so on get the non-ASCII
    // prefix, and 5, 13 and so on get "work ".
    if (i % 4 == 1)
      a.alias = i % 8 == 1 ? "工作 " + std::to_string(i) : "work " + std::to_string(i);
    a.plan = "plus";
    a.auth_mode = "chatgpt";
    // Offsetting by i keeps each account's timestamps distinct.
    a.created_at = 1700000000 + i;
    a.last_used_at = 1700000100 + i;
    a.last_usage = Json{
        {"primary", {{"used_percent", 12.5}, {"window_minutes", 300}, {"resets_at", 1700003600}}},
        {"secondary",
         {{"used_percent", 40.0}, {"window_minutes", 10080}, {"resets_at", 1700600000}}},
        {"credits", {{"has_credits", false}, {"unlimited", false}, {"balance", nullptr}}},
        {"plan_type", "plus"}};
    a.last_usage_at = 1700000500;
    // A key the model does not name, held in extra.
    a.extra["future_field"] = Json{{"b", 1}, {"a", "x"}};
    r.accounts.push_back(std::move(a));
  }
  // An empty registry has no active account.
  if (count > 0) r.active_account_key = r.accounts[0].account_key;
  return r;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open yields an empty string, the same result as an empty file.
  if (fd < 0) return out;
  char buffer[1 << 16];
  // Reads 64 KiB at a time; both end of file (0) and an error (-1) end the loop.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fd);
  return out;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A failed or zero-length write ends the loop without reporting, and the file keeps what was
    // written so far.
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

// The rename replaces path in one step, and syncing the directory afterwards makes the new entry
// durable, so the cost matches a real atomic save.
void replace_synced(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  write_bytes(temp, bytes, true);
  ::rename(temp.c_str(), path.c_str());
  sync_dir(path.parent_path());
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The empty-sample guards return 0 instead of dereferencing an end iterator.
void spread(benchmark::internal::Benchmark* row, int repetitions) {
  row->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min",
                          [](const std::vector<double>& v) {
                            return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
                          })
      ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
      });
}

// Call once per iteration; max_ tracks only the measured side.
void Timings::add(double measured_seconds, double floor_seconds) {
  measured_ += measured_seconds;
  floor_ += floor_seconds;
  max_ = std::max(max_, measured_seconds);
  ++runs_;
}

void Timings::report(benchmark::State& state, const std::string& prefix) const {
  // With no runs the divisor is 1, so floor_ms reports 0 instead of dividing by zero. For example,
  // three runs with a floor total of 0.03 s give floor_ms 10, and a measured total of 0.06 s gives
  // ratio 2.
  const double runs = runs_ > 0 ? static_cast<double>(runs_) : 1;
  state.counters[prefix + "floor_ms"] = floor_ * 1000 / runs;
  state.counters[prefix + "ratio"] = floor_ > 0 ? measured_ / floor_ : 0;
  // max_ms is set only for the empty prefix, so a report with a prefix leaves it unchanged.
  if (prefix.empty()) state.counters["max_ms"] = max_ * 1000;
}

}  // namespace trellick::bench
