#pragma once
// Runs a job of a worker thread: an exception escaping it is swallowed, since
// the job answers whoever it serves itself and nobody is left to tell.

#include <functional>

namespace trellick {

inline void run_guarded(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // A job that throws past its own handling has nobody left to tell.
  }
}

}  // namespace trellick
