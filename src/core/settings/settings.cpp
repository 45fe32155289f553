#include "core/settings/settings.h"

#include <cstdlib>

namespace trellick {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

Settings settings_from_environment() {
  Settings settings;
  settings.share_api_base = env_or("TRELLICK_SHARE_API_BASE", kShareApiBase);
  settings.announcements_endpoint =
      env_or("TRELLICK_ANNOUNCEMENTS_ENDPOINT", kAnnouncementsEndpoint);
  return settings;
}

}  // namespace trellick
