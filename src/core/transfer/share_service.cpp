#include "core/transfer/share_service.h"

#include "core/transfer/transfer_outcome.h"
#include "core/util/text.h"
#include "core/util/version.h"

namespace trellick {

namespace {

constexpr char kExportedByApp[] = "trellick-desktop";
constexpr size_t kUuidLength = 36;

bool no_response(const HttpResponse& response) {
  return response.failure == HttpFailure::kTimeout || response.failure == HttpFailure::kNoResponse;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A version-4 UUID in canonical form (letters in either case) at `at`.
bool uuid_v4_at(std::string_view text, size_t at) {
  if (text.size() - at < kUuidLength) return false;
  for (size_t i = 0; i < kUuidLength; ++i) {
    const char c = text[at + i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!is_hex(c)) {
      return false;
    }
  }
  const char version = text[at + 14];
  const char variant = static_cast<char>(text[at + 19] | 0x20);
  return version == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

// The first match of the unanchored UUID-v4 pattern. A fixed-length pattern
// needs no regular expression engine, whose backtracking could exhaust the
// stack on a long pasted text.
std::optional<std::string_view> find_uuid_v4(std::string_view text) {
  for (size_t at = 0; at + kUuidLength <= text.size(); ++at) {
    if (uuid_v4_at(text, at)) return text.substr(at, kUuidLength);
  }
  return std::nullopt;
}

// No redirects: the share service's answer is read where it was asked for.
HttpRequest share_request(std::string method, std::string url) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = kShareRequestTimeout;
  request.follow_redirects = false;
  return request;
}

Json member_or_null(const Json& body, std::string_view key) {
  const Json* member = json_member(body, key);
  return member != nullptr ? *member : Json(nullptr);
}

}  // namespace

std::string share_api_base(std::string_view configured) {
  std::string base(configured);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Json share_upload_request(const Json& document, const std::optional<Json>& opts) {
  Json note = nullptr;
  Json ttl_days = kDefaultShareTtlDays;
  if (opts && opts->is_object()) {
    if (const Json* given = json_member(*opts, "note")) note = *given;
    if (const Json* ttl = json_member(*opts, "ttlDays")) {
      // Any non-negative JSON integer, also one beyond int64.
      if (ttl->is_number_unsigned() || (ttl->is_number_integer() && ttl->get<int64_t>() >= 0)) {
        ttl_days = *ttl;
      }
    }
  }
  Json request = Json::object();
  request["export"] = document;
  request["exported_by_app"] = kExportedByApp;
  request["exported_by_version"] = kAppVersion;
  request["note"] = std::move(note);
  request["ttl_days"] = std::move(ttl_days);
  return request;
}

Json upload_share(HttpClient& client, std::string_view base, const std::string& body) {
  HttpRequest request = share_request("POST", std::string(base) + "/v1/shares");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body;
  const HttpResponse response = client.send(request);
  if (no_response(response)) return failed_outcome("Share upload failed: " + response.error);

  // A body that cannot be read or is not JSON counts as null.
  Json parsed = nullptr;
  if (response.failure == HttpFailure::kNone) {
    if (Result<Json> read = parse_json(response.body)) parsed = std::move(read.value());
  }
  if (response.status >= 200 && response.status <= 299) {
    // Without a link there is nothing to hand on: an HTML page or {} from a
    // 2xx is no share, however the status reads.
    const std::optional<std::string> link = json_string(parsed, "share_url");
    if (!link || trim_unicode(*link).empty()) {
      return failed_outcome("Share upload failed: the share service answered without a link.");
    }
    Json outcome = Json::object();
    outcome["ok"] = true;
    outcome["share_url"] = member_or_null(parsed, "share_url");
    outcome["import_url"] = member_or_null(parsed, "import_url");
    outcome["expires_at"] = member_or_null(parsed, "expires_at");
    return outcome;
  }
  if (std::optional<std::string> error = json_string(parsed, "error"))
    return failed_outcome(*error);
  return failed_outcome("Share upload failed (HTTP " + std::to_string(response.status) + ").");
}

Result<std::string> share_id_from_link(std::string_view link) {
  const std::string trimmed = trim_unicode(link);
  std::optional<std::string_view> match = find_uuid_v4(trimmed);
  if (!match) return make_error("Invalid share link.");
  const std::string id = to_lower_ascii(*match);
  const bool bare = trimmed.size() == kUuidLength;  // the match is the whole link
  if (bare || trimmed.find("/share/") != std::string::npos ||
      trimmed.find("/v1/shares/") != std::string::npos) {
    return id;
  }
  return make_error("Invalid share link.");
}

Json download_share(HttpClient& client, std::string_view base, const std::string& share_id) {
  const HttpRequest request =
      share_request("GET", std::string(base) + "/v1/shares/" + share_id + "/export");
  const HttpResponse response = client.send(request);
  if (no_response(response)) return failed_outcome("Failed to download share: " + response.error);
  if (response.status == 404) return failed_outcome("Share not found.");
  if (response.status == 410) return failed_outcome("Share link has expired.");
  if (response.status < 200 || response.status > 299) {
    return failed_outcome("Failed to download share (HTTP " + std::to_string(response.status) +
                          ").");
  }
  if (response.failure != HttpFailure::kNone) {
    return failed_outcome("Invalid share payload: " + response.error);
  }
  // A file with these bytes is refused; the download must not import a
  // text the client had to alter (every invalid sequence became U+FFFD).
  if (response.body_replaced) {
    return failed_outcome("Invalid share payload: the share is not valid UTF-8 text");
  }
  Result<Json> parsed = parse_json(response.body);
  if (!parsed) return failed_outcome("Invalid share payload: " + parsed.error());
  Json outcome = Json::object();
  outcome["ok"] = true;
  outcome["payload"] = std::move(parsed.value());
  return outcome;
}

}  // namespace trellick
