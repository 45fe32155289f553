#include "core/answers/answers.h"
#include "core/commands/command_handlers.h"
#include "core/util/version.h"

namespace trellick {

// No lock and no recovery: a damaged registry.json reaches the page as the
// load error inside the payload.
Answer cmd_get_registry(AppState& state) {
  return registry_payload(state.codex_home);
}

Json cmd_get_app_version(AppState&) {
  return Json(kAppVersion);
}

}  // namespace trellick
