/*
 * A one-shot flag that can be awaited in two ways: a condition variable for threads and an eventfd
 * that becomes readable for poll loops. fire sets the flag under the mutex, bumps the eventfd,
 * then wakes every waiter.
 */
#include "core/state/cancel_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace trellick {

// If eventfd fails, wake_fd_ is -1 and only the flag and condition variable work.
CancelSignal::CancelSignal() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void CancelSignal::fire() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex so a waiter between its check and its sleep cannot miss it.
    fired_ = true;
  }
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    // The counter only has to become non-zero; a full counter is as good.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }
  cv_.notify_all();
}

bool CancelSignal::fired() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return fired_;
}

bool CancelSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate covers spurious wakeups and a fire that came before the wait began; at the
  // deadline it returns the flag as it stands.
  return cv_.wait_until(hold, deadline, [this] { return fired_; });
}

}  // namespace trellick
