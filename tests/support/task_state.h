#pragma once
// Waiting until another thread or process is asleep, for tests that must
// know a waiter really waits (for a lock, a file lock) before they act: the
// kernel's own record of the task, never a guess of how long it may take.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace trellick::testing {

// The state letter of /proc/<pid>/task/<tid>/stat ('R' running, 'S'
// sleeping, ...), or '?' when it cannot be read.
inline char task_state(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "tid (comm) S ...": the name may hold spaces and parentheses.
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return '?';
  return text[close + 2];
}

// Waits until the task sleeps. Callers make sure that, past the point the
// task announced, the only place it can sleep is the wait they mean. False
// when it never does within a minute (far more than a busy machine needs).
inline bool wait_until_asleep(pid_t pid, pid_t tid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (task_state(pid, tid) != 'S') {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace trellick::testing
