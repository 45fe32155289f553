/*
 * Turns probe outcomes into the results the page receives: fixed failures for checks made before
 * any request, a timeout message, and the classification of an HTTP status and body. Every failing
 * outcome goes through failure(), which fills code, error text and an optional status. A success
 * is built directly with ok set. classify_probe_response settles authentication and 404 statuses
 * before reading the body, parses the body only for 2xx statuses, and otherwise folds the body
 * into a short excerpt. probe_result_to_value writes either the success members or the failure
 * members, never both.
 */
#include "core/probe/probe_result.h"

#include "core/settings/builtin_hosts.h"
#include "core/util/text.h"

namespace trellick {
namespace {

// Both limits are counts passed to first_code_points: one for the reply preview, one for the
// excerpt of a non-2xx body.
constexpr size_t kReplyPreviewLimit = 80;
constexpr size_t kBodyExcerptLimit = 160;

// The status defaults to empty, so failures decided without a response (invalid URL, missing key,
// unreachable) get no "status" member in probe_result_to_value.
ProbeResult failure(const char* code, std::string error, std::optional<long> status = {}) {
  ProbeResult result;
  result.code = code;
  result.error = std::move(error);
  result.status = status;
  return result;
}

bool has_type(const Json& value, const char* type) {
  // Comparing two optionals makes an absent result simply unequal, so only an exact "type" match
  // counts.
  return json_string(value, "type") == std::optional<std::string>(type);
}

// The first "message" output's first "output_text" part, trimmed and cut;
// nothing when any step of that path is missing or has the wrong type.
std::optional<std::string> reply_preview(const Json& output) {
  // Only the first object typed "message" is examined; if it has no usable text, later messages
  // are not searched.
  const Json* message = nullptr;
  for (const Json& item : output) {
    if (item.is_object() && has_type(item, "message")) {
      message = &item;
      break;
    }
  }
  if (!message) return std::nullopt;
  const Json* content = json_member(*message, "content");
  if (!content || !content->is_array()) return std::nullopt;
  for (const Json& part : *content) {
    if (!part.is_object() || !has_type(part, "output_text")) continue;
    std::optional<std::string> text = json_string(part, "text");
    // The first "output_text" part decides: if its "text" is not a string, the preview is absent
    // and later parts are not tried.
    if (!text) return std::nullopt;
    // Trimming comes before cutting, so leading blanks do not use up the preview limit.
    return first_code_points(trim_unicode(*text), kReplyPreviewLimit);
  }
  return std::nullopt;
}

}  // namespace

ProbeResult probe_invalid_url() {
  return failure("invalid_url",
                 std::string("Enter a full endpoint URL such as ") + kExampleEndpointUrl);
}

ProbeResult probe_native_anthropic() {
  ProbeResult result = failure("unsupported_anthropic_protocol",
                               "Native Anthropic Messages endpoints are not supported by Codex. "
                               "Use a Responses-compatible Claude gateway endpoint.");
  result.fatal = true;
  return result;
}

ProbeResult probe_missing_key() {
  return failure("missing_key", "Enter the API key first.");
}

ProbeResult probe_unreachable(const std::string& detail) {
  return failure("unreachable", "Cannot reach endpoint: " + detail);
}

std::string probe_timeout_text(std::chrono::milliseconds limit) {
  // A negative limit counts as 0, and the seconds are rounded up: 1500 ms gives (1500+999)/1000 =
  // 2, so "2s"; 1000 ms gives "1s"; 0 gives "0s".
  const long long ms = limit.count() < 0 ? 0 : limit.count();
  return "request timed out after " + std::to_string((ms + 999) / 1000) + "s";
}

ProbeResult classify_probe_response(long status, const std::string& body) {
  const std::string code = std::to_string(status);
  // Authentication and missing-route statuses are decided from the status alone, before the body
  // is looked at.
  if (status == 401 || status == 403) {
    return failure("authentication_failed",
                   "Authentication failed (HTTP " + code + ") \u2014 check the API key.", status);
  }
  if (status == 404) {
    return failure("responses_not_found",
                   "Endpoint responded with HTTP 404 \u2014 check the URL (the /responses path "
                   "was not found).",
                   status);
  }
  // Every status from 200 to 299 is parsed as a possible Responses payload.
  if (status >= 200 && status <= 299) {
    Result<Json> parsed = parse_json(body);
    if (!parsed) {
      return failure("invalid_responses_payload",
                     "Endpoint returned HTTP 200 but not valid JSON for the Responses API.",
                     status);
    }
    const Json* output = json_member(*parsed, "output");
    // Only a JSON object with an array "output" is required, so a payload with "output": [] still
    // succeeds, with model and reply both null.
    if (!output || !output->is_array()) {
      return failure("invalid_responses_payload",
                     "Endpoint returned HTTP 200 but not a valid Responses API payload.", status);
    }
    ProbeResult result;
    result.ok = true;
    result.status = status;
    result.model = json_string(*parsed, "model");
    result.reply = reply_preview(*output);
    return result;
  }
  // For any other status, whitespace is collapsed and then the text is cut to the limit; an empty
  // body gives just "Endpoint returned HTTP 500" with no colon.
  const std::string excerpt = first_code_points(collapse_unicode_space(body), kBodyExcerptLimit);
  std::string error = "Endpoint returned HTTP " + code;
  if (!excerpt.empty()) error += ": " + excerpt;
  return failure("endpoint_error", std::move(error), status);
}

Json probe_result_to_value(const ProbeResult& result) {
  Json value = Json::object();
  value["ok"] = result.ok;
  if (result.status) value["status"] = *result.status;
  if (result.ok) {
    // On success, "model" and "reply" are always written, as null when absent.
    value["model"] = result.model ? Json(*result.model) : Json(nullptr);
    value["reply"] = result.reply ? Json(*result.reply) : Json(nullptr);
    return value;
  }
  value["code"] = result.code;
  value["error"] = result.error;
  // "fatal" is written only when it is true, never as false.
  if (result.fatal) value["fatal"] = true;
  return value;
}

}  // namespace trellick
