#pragma once
// The answer of an endpoint probe as the page receives it, and the texts of
// its outcomes. Members that an outcome does not carry are absent, not null.

#include <chrono>
#include <optional>
#include <string>

#include "core/util/json.h"

namespace trellick {

struct ProbeResult {
  bool ok = false;
  std::string code;                  // failures only
  std::string error;                 // failures only: one English sentence
  std::optional<long> status;        // whenever an HTTP response arrived
  std::optional<std::string> model;  // success only: the endpoint's "model" text, else null
  std::optional<std::string> reply;  // success only: the reply preview, else null
  bool fatal = false;                // only for a native Anthropic endpoint
};

// Failures decided before any request goes out.
ProbeResult probe_invalid_url();
ProbeResult probe_native_anthropic();
ProbeResult probe_missing_key();
// The request could not be made or no response arrived; `detail` follows
// "Cannot reach endpoint: ".
ProbeResult probe_unreachable(const std::string& detail);
// "request timed out after {N}s", N being the limit in whole seconds, rounded up.
std::string probe_timeout_text(std::chrono::milliseconds limit);

// Classifies a response by its status and decoded body (empty when the body
// could not be read): authentication, missing route, payload checks and the
// reply preview, or an endpoint error with the folded body excerpt.
ProbeResult classify_probe_response(long status, const std::string& body);

// {"ok": true, "status", "model", "reply"} on success; {"ok": false, "code",
// "error"} plus "status" when one arrived and "fatal" when set, otherwise.
Json probe_result_to_value(const ProbeResult& result);

}  // namespace trellick
