#pragma once
// The usage windows of one ChatGPT account as the registry keeps them in
// `last_usage`, and the outcome of one usage fetch.

#include <cstdint>
#include <optional>
#include <string>

#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

struct UsageWindow {
  std::optional<double> used_percent;  // null when not finite
  std::optional<int64_t> window_minutes;
  std::optional<int64_t> resets_at;  // Unix seconds
};

struct UsageCredits {
  bool has_credits = false;
  bool unlimited = false;
  std::optional<std::string> balance;  // non-empty when present
};

struct UsageSnapshot {
  std::optional<UsageWindow> primary;
  std::optional<UsageWindow> secondary;
  std::optional<UsageCredits> credits;
  std::optional<std::string> plan_type;
};

// The outcome of one fetch; never serialised as a whole.
struct UsageResult {
  bool ok = false;
  bool expired = false;
  std::optional<std::string> error;
  std::optional<UsageSnapshot> usage;
};

// A failed result: ok false, no usage.
UsageResult usage_error(std::string message, bool expired);

// Every member always present (null where absent); used_percent always
// written as a floating-point number.
Json usage_window_to_value(const UsageWindow& window);
Json usage_credits_to_value(const UsageCredits& credits);
Json usage_snapshot_to_value(const UsageSnapshot& snapshot);
// {"error": text or null, "expired": bool, "ok": bool}
Json check_status_to_value(const UsageResult& result);

// Nothing for a missing value, a non-object, or a used_percent that is absent
// or not a number.
std::optional<UsageWindow> normalize_usage_window(const Json* value);
// The credits object of a usage response; nothing when it has none.
std::optional<UsageCredits> normalize_usage_credits(const Json& response);
// The snapshot of a parsed usage response. Error: "Usage API response
// contained no rate limit data." when neither window normalises.
Result<UsageSnapshot> usage_snapshot_from_response(const Json& response);

}  // namespace trellick
