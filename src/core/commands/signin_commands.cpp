// login_start: the browser sign-in's ending as the page's answer.
#include "core/answers/answers.h"
#include "core/commands/command_handlers.h"
#include "core/signin/browser_login.h"

namespace trellick {

// Maps the browser sign-in's outcome. Signed in answers its registry, cancelled answers {"ok":
// false, "cancelled": true}, and failed falls through to its error text.
Answer cmd_login_start(AppState& state) {
  LoginOutcome outcome = run_browser_login(state, login_options(state.settings));
  switch (outcome.kind) {
    case LoginOutcome::Kind::kSignedIn:
      return registry_ok_response(*outcome.registry);
    case LoginOutcome::Kind::kCancelled:
      return Json{{"ok", false}, {"cancelled", true}};
    case LoginOutcome::Kind::kFailed:
      break;
  }
  return error_response(outcome.error);
}

}  // namespace trellick
