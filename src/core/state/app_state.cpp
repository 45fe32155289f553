/*
 * Finds the directory for credentials and configuration from three environment values tried in a
 * fixed order.
 */
#include "core/state/app_state.h"

#include <cstdlib>

namespace trellick {

namespace {

// An empty value counts the same as an unset one.
bool usable(const char* value) {
  return value != nullptr && value[0] != '\0';
}

}  // namespace

Result<std::filesystem::path> resolve_codex_home(const char* codex_home, const char* home,
                                                 const char* userprofile) {
  // E.g. CODEX_HOME "" and HOME "/h" give "/h/.codex"; a set CODEX_HOME is used without ".codex"
  // appended.
  if (usable(codex_home)) return std::filesystem::path(codex_home);
  if (usable(home)) return std::filesystem::path(home) / ".codex";
  if (usable(userprofile)) return std::filesystem::path(userprofile) / ".codex";
  return make_error("Could not determine the current user's home directory.");
}

Result<std::filesystem::path> resolve_codex_home_from_env() {
  // All three are read before any is used.
  const char* codex_home = std::getenv("CODEX_HOME");
  const char* home = std::getenv("HOME");
  const char* userprofile = std::getenv("USERPROFILE");
  return resolve_codex_home(codex_home, home, userprofile);
}

}  // namespace trellick
