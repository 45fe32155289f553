#pragma once
// The choice of the account that becomes active when the active one is
// removed, scored from the usage windows each account last stored.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model/registry_model.h"
#include "core/util/json.h"

namespace trellick {

// The share of a stored usage window still available, 0..100: 100 once the
// window has reset (an int64 "resets_at" not after now), else floor(100 -
// used_percent) clamped. Nothing when `window` is not an object or has no
// numeric "used_percent". Handles any JSON, whatever program wrote it.
std::optional<int> window_remaining_percent(const Json& window, int64_t now_secs);

// The account to activate instead of `removed_key`: the highest score (the
// smaller remaining share of the primary and secondary windows; -1 without
// usage), then the newest last_usage_at, then the later position. Nothing
// when no other account exists. The pointer points into `accounts`.
const Account* pick_replacement_account(const std::vector<Account>& accounts,
                                        std::string_view removed_key, int64_t now_secs);

}  // namespace trellick
