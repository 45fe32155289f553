#pragma once
// The announcements the page shows, fetched for its language from the
// announcement endpoint and passed through unchanged.

#include <chrono>
#include <optional>
#include <string>

#include "core/http/http_client.h"
#include "core/state/app_state.h"
#include "core/util/json.h"
#include "core/util/version.h"

namespace trellick {

inline constexpr int64_t kAnnouncementTtlDefault = 300;
inline constexpr int64_t kAnnouncementTtlMin = 60;
inline constexpr int64_t kAnnouncementTtlMax = 3600;

// The "locale" text of opts (else "en"), cut before the first "-" or "_",
// ASCII and Unicode lower-cased: "zh-CN" gives "zh", "PT_br" gives "pt".
std::string announcement_locale(const std::optional<Json>& opts);

struct AnnouncementRequest {
  std::string endpoint;
  std::string locale;
  std::string version = kAppVersion;
  std::string platform = "darwin";
  std::chrono::milliseconds timeout{10000};
};

// {"ok": true, "announcements": [...], "ttl_seconds": 60..3600} or
// {"ok": false, "error": text, "announcements": []}; never fails the call.
Json get_announcements(HttpClient& client, const AnnouncementRequest& request);

// The command: the endpoint and platform of state.settings, the locale of opts.
Json cmd_get_announcements(AppState& state, const std::optional<Json>& opts);

}  // namespace trellick
