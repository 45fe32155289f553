#pragma once
// The whole life of the desktop process: start-up, the window, the event loop.

namespace trellick::shell {

// Never returns: ends the process when the window closes or start-up fails.
[[noreturn]] void run();

}  // namespace trellick::shell
