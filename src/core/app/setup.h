#pragma once
// The setup step the shell runs once its event loop is ready: registry
// recovery and save, config.toml for the active account, the accounts
// directory and the registry watcher (which emits "registry-changed" through
// state.events); and the shutdown step the app and the harness run last.

#include "core/state/app_state.h"
#include "core/util/result.h"

namespace trellick {

// Errors are fatal to the caller: "Failed to setup app: error encountered
// during setup hook: {e}".
Status setup_app(AppState& state);

// The last step before the process ends: stops the watcher, cancels a
// waiting sign-in, makes outside requests in flight end at once, and waits
// for every asynchronous command to end (core/state/task_pool.h). Whatever a
// command still answers goes nowhere. Never from a task of state.tasks.
void shutdown_app(AppState& state);

}  // namespace trellick
