/*
 * Turns usage API responses into UsageSnapshot values, and those into the JSON the registry keeps
 * in last_usage. usage_snapshot_from_response normalises the two rate-limit windows, the credits
 * and the plan type, and fails only when neither window survives. The *_to_value functions write
 * every member, null where absent, so stored snapshots keep one shape. usage_error and
 * check_status_to_value build and serialise a fetch's failure outcome.
 */
#include "core/usage/usage_types.h"

#include <cmath>
#include <limits>

namespace trellick {
namespace {

Json optional_int(const std::optional<int64_t>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// ceil(seconds / 60) saturated to the int64 range; the caller ensures > 0.
int64_t minutes_from_seconds(double seconds) {
  // For example, 18000 seconds gives 300 minutes and 61 seconds gives 2. The bound is 2^63 as a
  // double, so +infinity and anything too large for int64 saturate instead of being cast.
  const double minutes = std::ceil(seconds / 60.0);
  if (!(minutes < 9223372036854775807.0)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(minutes);
}

}  // namespace

UsageResult usage_error(std::string message, bool expired) {
  UsageResult result;
  result.ok = false;
  result.expired = expired;
  result.error = std::move(message);
  return result;
}

Json usage_window_to_value(const UsageWindow& window) {
  Json out = Json::object();
  out["used_percent"] =
      window.used_percent ? Json(static_cast<double>(*window.used_percent)) : Json(nullptr);
  out["window_minutes"] = optional_int(window.window_minutes);
  out["resets_at"] = optional_int(window.resets_at);
  return out;
}

Json usage_credits_to_value(const UsageCredits& credits) {
  Json out = Json::object();
  out["has_credits"] = credits.has_credits;
  out["unlimited"] = credits.unlimited;
  out["balance"] = credits.balance ? Json(*credits.balance) : Json(nullptr);
  return out;
}

Json usage_snapshot_to_value(const UsageSnapshot& snapshot) {
  Json out = Json::object();
  out["primary"] = snapshot.primary ? usage_window_to_value(*snapshot.primary) : Json(nullptr);
  out["secondary"] =
      snapshot.secondary ? usage_window_to_value(*snapshot.secondary) : Json(nullptr);
  out["credits"] = snapshot.credits ? usage_credits_to_value(*snapshot.credits) : Json(nullptr);
  out["plan_type"] = snapshot.plan_type ? Json(*snapshot.plan_type) : Json(nullptr);
  return out;
}

// error is null for a successful result, whose ok is true.
Json check_status_to_value(const UsageResult& result) {
  Json out = Json::object();
  out["ok"] = result.ok;
  out["expired"] = result.expired;
  out["error"] = result.error ? Json(*result.error) : Json(nullptr);
  return out;
}

std::optional<UsageWindow> normalize_usage_window(const Json* value) {
  // A window needs used_percent to exist at all; a non-finite number keeps the window but leaves
  // used_percent null.
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const std::optional<double> used = json_number(*value, "used_percent");
  if (!used) return std::nullopt;
  UsageWindow window;
  if (std::isfinite(*used)) window.used_percent = *used;
  const std::optional<double> seconds = json_number(*value, "limit_window_seconds");
  // Zero, negative or missing seconds leave window_minutes null; 604800 seconds becomes 10080
  // minutes.
  if (seconds && *seconds > 0) window.window_minutes = minutes_from_seconds(*seconds);
  // Only an integer written as such counts; 1.7e9 or 12.0 are not reset times.
  window.resets_at = json_int(*value, "reset_at");
  return window;
}

std::optional<UsageCredits> normalize_usage_credits(const Json& response) {
  const Json* credits = json_member(response, "credits");
  if (credits == nullptr || !credits->is_object()) return std::nullopt;
  UsageCredits out;
  // Missing or non-bool flags default to false; an empty balance string is stored as no balance.
  out.has_credits = json_bool(*credits, "has_credits").value_or(false);
  out.unlimited = json_bool(*credits, "unlimited").value_or(false);
  std::optional<std::string> balance = json_string(*credits, "balance");
  if (balance && !balance->empty()) out.balance = std::move(balance);
  return out;
}

Result<UsageSnapshot> usage_snapshot_from_response(const Json& response) {
  const Json* rate_limit = json_member(response, "rate_limit");
  // Without a rate_limit member both windows are nothing, which leads to the error below.
  const auto window_at = [&](const char* name) -> const Json* {
    return rate_limit ? json_member(*rate_limit, name) : nullptr;
  };
  UsageSnapshot snapshot;
  snapshot.primary = normalize_usage_window(window_at("primary_window"));
  snapshot.secondary = normalize_usage_window(window_at("secondary_window"));
  // One window is enough; credits and plan_type are optional and never cause an error.
  if (!snapshot.primary && !snapshot.secondary) {
    return make_error("Usage API response contained no rate limit data.");
  }
  snapshot.credits = normalize_usage_credits(response);
  snapshot.plan_type = json_string(response, "plan_type");
  return snapshot;
}

}  // namespace trellick
