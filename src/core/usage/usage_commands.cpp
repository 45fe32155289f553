#include "core/usage/usage_commands.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/answers/answers.h"
#include "core/providers/model_family.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/state/storage_lock.h"
#include "core/usage/usage_fetch.h"

namespace trellick {
namespace {

// A fault inside one fetch must not take the other fetches down with it.
UsageResult guarded_fetch(AppState& state, const Registry& registry, const std::string& key,
                          const UsageFetchOptions& options) {
  try {
    return fetch_account_usage(state, registry, key, options);
  } catch (const std::exception& e) {
    return usage_error(std::string("Usage request failed: ") + e.what(), false);
  } catch (...) {
    return usage_error("Usage request failed: internal error", false);
  }
}

// The extra fetch workers of one check, joined on every way out (a fault
// on the calling thread included: a joinable thread must never be left).
class WorkerThreads {
 public:
  explicit WorkerThreads(size_t most) { threads_.reserve(most); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() {
    for (std::thread& t : threads_) t.join();
  }
  // False when no thread could be started.
  template <typename Work>
  bool start(const Work& work) {
    try {
      threads_.emplace_back(work);
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace

Result<Registry> apply_usage_updates(const std::filesystem::path& codex_home,
                                     const UsageUpdates& updates) {
  Result<Registry> loaded = load_registry(codex_home);
  if (!loaded) return loaded;
  Registry& registry = loaded.value();
  const int64_t now = now_unix_secs();
  bool changed = false;
  for (Account& account : registry.accounts) {
    const auto found = updates.find(account.account_key);
    if (found == updates.end()) continue;
    account.last_usage = found->second;
    account.last_usage_at = now;
    changed = true;
  }
  if (changed) {
    Status saved = save_registry(codex_home, registry);
    if (!saved) return std::move(saved).take_error();
  }
  return loaded;
}

Answer refresh_account_usage(AppState& state, const std::string& account_key,
                             const UsageFetchOptions& options) {
  const UsageResult result = fetch_account_usage(state, account_key, options);
  if (!result.ok || !result.usage) {
    Json answer = error_response(result.error.value_or(""));
    answer["expired"] = result.expired;
    return answer;
  }
  const UsageUpdates updates = {{account_key, usage_snapshot_to_value(*result.usage)}};
  return with_storage_lock(state, [&]() -> Answer {
    Result<Registry> stored = apply_usage_updates(state.codex_home, updates);
    if (!stored) return error_response(stored.error());
    return answer_with_member(Json{{"ok", true}, {"expired", false}}, "registry",
                              registry_payload(*stored));
  });
}

Answer check_accounts(AppState& state, const UsageFetchOptions& options) {
  Result<Registry> registry = load_registry(state.codex_home);
  if (!registry) return error_response(registry.error());
  std::vector<std::string> keys;
  for (const Account& account : registry->accounts) {
    if (account_uses_chatgpt_auth(account)) keys.push_back(account.account_key);
  }

  // A fixed set of workers takes the keys in order, so fetches start in key
  // order and a new one starts only when one of the running ones ended.
  std::atomic<size_t> next{0};
  std::mutex results_mutex;
  std::vector<std::pair<std::string, UsageResult>> results;  // in completion order
  const auto worker = [&] {
    for (size_t i = next.fetch_add(1); i < keys.size(); i = next.fetch_add(1)) {
      UsageResult result = guarded_fetch(state, *registry, keys[i], options);
      std::lock_guard<std::mutex> lock(results_mutex);
      results.emplace_back(keys[i], std::move(result));
    }
  };
  const size_t count = std::min(kMaxConcurrentUsageFetches, keys.size());
  {
    WorkerThreads workers(count);
    for (size_t i = 1; i < count; ++i) {
      // A worker that cannot start leaves its keys to the others and to
      // this thread, which always takes part.
      if (!workers.start(worker)) break;
    }
    if (count > 0) worker();
  }

  Json statuses = Json::object();
  UsageUpdates updates;
  for (const auto& [key, result] : results) {
    statuses[key] = check_status_to_value(result);
    if (result.ok && result.usage) updates[key] = usage_snapshot_to_value(*result.usage);
  }

  return with_storage_lock(state, [&] {
    Result<Registry> stored = apply_usage_updates(state.codex_home, updates);
    return answer_with_member(
        Json{{"ok", true}, {"statuses", std::move(statuses)}}, "registry",
        stored ? registry_payload(*stored) : registry_payload(state.codex_home));
  });
}

Answer cmd_refresh_account_usage(AppState& state, const std::string& account_key) {
  return refresh_account_usage(state, account_key, usage_fetch_options(state.settings));
}

Answer cmd_check_accounts(AppState& state) {
  return check_accounts(state, usage_fetch_options(state.settings));
}

}  // namespace trellick
