#pragma once
// The built-in settings of one run. Tests and the harness replace base URLs,
// timings and (in test builds) a test seam; nothing else changes them after
// start-up.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/settings/builtin_hosts.h"

namespace trellick {

struct Settings {
  std::string oauth_issuer = "https://auth.openai.com";
  std::string chatgpt_backend = "https://chatgpt.com";
  std::string oauth_client_id = "app_EMoamEEZ73f0CkXaXp7hrann";
  std::string share_api_base = kShareApiBase;                   // see settings_from_environment
  std::string announcements_endpoint = kAnnouncementsEndpoint;  // see settings_from_environment
  std::string codex_download_url = kCodexDownloadUrl;
  std::string platform = "darwin";
  std::chrono::milliseconds registry_quiet_period{200};
  // The browser sign-in's callback port (bind, takeover, redirect URI and
  // texts) and how long it waits for the browser.
  uint16_t login_port = 1455;
  std::chrono::milliseconds login_timeout{std::chrono::minutes(10)};
  // How long one connection to the sign-in listener may take to send its
  // request.
  std::chrono::milliseconds login_read_timeout{5000};
  // The endpoint probe's limit for the whole exchange, send to last body byte.
  std::chrono::milliseconds probe_timeout{45000};
};

// The built-in settings, with the share service base and the announcement
// endpoint taken from TRELLICK_SHARE_API_BASE and
// TRELLICK_ANNOUNCEMENTS_ENDPOINT. The one rule for both: a variable that is
// set and valid UTF-8 is used as it is, also when empty (an empty endpoint
// then fails as the URL it is, as a mistyped one does); one that is unset or
// not UTF-8 leaves the built-in value. The only reader of these variables.
Settings settings_from_environment();

}  // namespace trellick
