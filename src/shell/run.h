#pragma once
// The whole life of the desktop process: start-up, the window, the event loop.

namespace trellick::shell {

// Returns the exit status once the window has closed and every command has
// ended. A failing start-up ends the process at once.
int run();

}  // namespace trellick::shell
