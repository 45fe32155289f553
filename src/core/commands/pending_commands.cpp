// Commands whose bodies are not built yet answer a plain failure, so the page
// still gets an answer for every call.
#include "core/commands/answers.h"
#include "core/commands/command_handlers.h"

namespace trellick {

namespace {
constexpr const char* kNotAvailable = "This command is not available yet.";
}

Json cmd_login_start(AppState&) {
  return error_response(kNotAvailable);
}

}  // namespace trellick
