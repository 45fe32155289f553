// check_accounts over 40 and 1,000 ChatGPT accounts against a loopback usage
// service that answers each request after 20 ms, beside its floor: the same
// number of usage requests through the same HTTP client, 4 in flight (the
// command's own limit), with nothing else around them. At the floor a check
// costs only its requests; work per account that grows with the count
// (reading the registry once per fetch, say) shows as a ratio above 1.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/answers/answers.h"
#include "core/credentials/auth_store.h"
#include "core/fs/private_files.h"
#include "core/registry/registry_store.h"
#include "core/state/app_state.h"
#include "core/usage/usage_commands.h"
#include "core/usage/usage_fetch.h"
#include "support/mock_http_server.h"

namespace trellick::bench {
namespace {

using testing::MockHttpServer;
using testing::MockRequest;
using testing::MockResponse;

constexpr std::chrono::milliseconds kServiceLatency{20};

const std::string& usage_body() {
  static const std::string body =
      R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":12.5,)"
      R"("limit_window_seconds":18000,"reset_at":4102444800},"secondary_window":)"
      R"({"used_percent":40,"limit_window_seconds":604800,"reset_at":4102444800}},)"
      R"("credits":{"has_credits":false,"unlimited":false,"balance":null}})";
  return body;
}

// The answer names every account with a usage fetched.
bool all_fetched(const Json& answer, int64_t count) {
  const Json* statuses = json_member(answer, "statuses");
  if (statuses == nullptr || !statuses->is_object() ||
      statuses->size() != static_cast<size_t>(count)) {
    return false;
  }
  for (const auto& [key, status] : statuses->items()) {
    if (json_bool(status, "ok") != true) return false;
  }
  return true;
}

// `count` GETs of the usage endpoint, 4 in flight, with account i's token.
void floor_requests(HttpClient& client, const UsageFetchOptions& options, int64_t count,
                    const std::string& access_token) {
  std::atomic<int64_t> next{0};
  const auto worker = [&] {
    for (int64_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      HttpResponse response =
          fetch_usage(client, options, access_token, "acct-" + std::to_string(i));
      benchmark::DoNotOptimize(response);
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 1; i < kMaxConcurrentUsageFetches; ++i) workers.emplace_back(worker);
  worker();
  for (std::thread& t : workers) t.join();
}

void BM_CheckAccounts(benchmark::State& state) {
  const int64_t count = state.range(0);
  TempDir dir;
  const std::filesystem::path home = dir.path() / "home";
  Registry registry = make_registry(count);
  if (!save_registry(home, registry)) state.SkipWithError("save failed");
  for (int64_t i = 0; i < count; ++i) {
    (void)write_private_file(account_auth_path(home, account_key_for(i)),
                             auth_to_file_text(chatgpt_auth_for(i)));
  }
  (void)write_private_file(live_auth_path(home), auth_to_file_text(chatgpt_auth_for(0)));

  MockHttpServer service([](const MockRequest&) {
    MockResponse response = MockResponse::json(200, usage_body());
    response.delay = kServiceLatency;
    return response;
  });
  AppState app;
  app.codex_home = home;
  auto client = make_http_client();
  if (!client) {
    state.SkipWithError(client.error().c_str());
    return;
  }
  app.http_client = client.value();
  UsageFetchOptions options;
  options.chatgpt_backend = service.url();
  options.oauth_issuer = service.url();
  options.oauth_client_id = "app_BENCH";
  const std::string access_token = std::string(1200, 'a');

  Timings timings;
  int64_t failures = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Answer answer = check_accounts(app, options);
    const std::string body = json_response_body(std::move(answer));
    benchmark::DoNotOptimize(body);
    const double measured = seconds_since(t0);
    if (!all_fetched(Json::parse(body), count)) ++failures;

    const auto t1 = Clock::now();
    floor_requests(*app.http_client, options, count, access_token);
    timings.add(measured, seconds_since(t1));
    state.SetIterationTime(measured);
  }
  timings.report(state);
  state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK(BM_CheckAccounts)
    ->Arg(40)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* row) { spread(row, 5); });

}  // namespace
}  // namespace trellick::bench
