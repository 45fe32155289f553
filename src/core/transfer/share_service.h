#pragma once
// The share service: uploading an export document for a link, finding the
// share id in a link, and downloading a shared document. Requests go only to
// the configured service and follow no redirects, so neither the credentials
// uploaded nor a link a user pastes can send the program anywhere else.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

inline constexpr std::chrono::milliseconds kShareRequestTimeout{30000};
inline constexpr int64_t kDefaultShareTtlDays = 7;

// The configured base of the share service (settings.share_api_base) with
// every trailing "/" removed: "{base}/v1/shares" is then never "//v1".
std::string share_api_base(std::string_view configured);

// The upload body: {"export": document, "exported_by_app": "trellick-desktop",
// "exported_by_version": the app version, "note": opts.note or null,
// "ttl_days": opts.ttlDays when an integer >= 0, else 7}. "note" and
// "ttlDays" are read only when `opts` is an object.
Json share_upload_request(const Json& document, const std::optional<Json>& opts);

// POST {base}/v1/shares with the compact body. {"ok": true, "share_url",
// "import_url", "expires_at"} (the last two null when absent) on a 2xx whose
// JSON body has a non-blank text "share_url", else {"ok": false, "error"}:
// "Share upload failed: {e}" without a response, "Share upload failed: the
// share service answered without a link." for a 2xx without one, the body's
// text "error" member, or "Share upload failed (HTTP {status}).".
Json upload_share(HttpClient& client, std::string_view base, const std::string& body);

// The first version-4 UUID in the trimmed link, lower-cased, when the link is
// that id alone (any letter case) or contains "/share/" or "/v1/shares/".
// Error: "Invalid share link.".
Result<std::string> share_id_from_link(std::string_view link);

// GET {base}/v1/shares/{id}/export, no credentials. {"ok": true, "payload":
// the parsed body} or {"ok": false, "error"}: "Failed to download share: {e}",
// "Share not found." (404), "Share link has expired." (410), "Failed to
// download share (HTTP {status})." or "Invalid share payload: {e}" (a body
// that is not valid text in its charset, not JSON, too deep, or over the
// client's 16 MiB cap).
Json download_share(HttpClient& client, std::string_view base, const std::string& share_id);

}  // namespace trellick
