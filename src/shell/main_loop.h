#pragma once
// Moving work onto the GTK main loop from any thread.

#include <functional>

namespace trellick::shell {

// Runs fn on the main loop: at once when called there, otherwise queued.
void run_on_main(std::function<void()> fn);
// True on the thread that runs the main loop.
bool on_main_thread();

}  // namespace trellick::shell
