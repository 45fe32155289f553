#pragma once
// The two usage commands: fetch without any lock, then store the snapshots
// that arrived under the storage lock.

#include <filesystem>
#include <map>
#include <string>

#include "core/answers/answer.h"
#include "core/model/registry_model.h"
#include "core/state/app_state.h"
#include "core/usage/token_refresh.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

// At most this many usage fetches of check_accounts run at once.
inline constexpr size_t kMaxConcurrentUsageFetches = 4;

// Account key to the value of usage_snapshot_to_value.
using UsageUpdates = std::map<std::string, Json>;

// Call with the storage lock held. Loads registry.json afresh (no recovery),
// gives every listed account found in `updates` its snapshot and one shared
// last_usage_at (now), and saves only when an account was updated; keys of
// removed accounts are dropped. Errors: the load or save error text.
Result<Registry> apply_usage_updates(const std::filesystem::path& codex_home,
                                     const UsageUpdates& updates);

Answer refresh_account_usage(AppState& state, const std::string& account_key,
                             const UsageFetchOptions& options);
Answer check_accounts(AppState& state, const UsageFetchOptions& options);

// The commands, with the endpoints of state.settings.
Answer cmd_refresh_account_usage(AppState& state, const std::string& account_key);
Answer cmd_check_accounts(AppState& state);

}  // namespace trellick
