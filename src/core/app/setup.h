#pragma once
// The setup step the shell runs once its event loop is ready: registry
// recovery and save, config.toml for the active account, the accounts
// directory and the registry watcher (which emits "registry-changed" through
// state.events).

#include "core/app/app_state.h"
#include "core/util/result.h"

namespace trellick {

// Errors are fatal to the caller: "Failed to setup app: error encountered
// during setup hook: {e}".
Status setup_app(AppState& state);

}  // namespace trellick
