/*
 * Reads overrides for the share service base and the announcements endpoint from the environment;
 * each setting keeps its default unless its variable holds valid UTF-8.
 */
#include "core/settings/settings.h"

#include <cstdlib>
#include <optional>

#include "core/util/text.h"

namespace trellick {
namespace {

std::optional<std::string> setting_from(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not valid UTF-8 is treated as if the variable were unset.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

Settings settings_from_environment() {
  Settings settings;
  if (auto base = setting_from("TRELLICK_SHARE_API_BASE")) settings.share_api_base = *base;
  if (auto endpoint = setting_from("TRELLICK_ANNOUNCEMENTS_ENDPOINT")) {
    settings.announcements_endpoint = *endpoint;
  }
  return settings;
}

}  // namespace trellick
