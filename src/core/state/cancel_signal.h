#pragma once
// A one-shot signal that ends a long wait: the cancel of a browser sign-in,
// and the shutdown of the task pool.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace trellick {

class CancelSignal {
 public:
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void fire();
  bool fired() const;
  // Waits until fired or the deadline passes; true when fired.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // Becomes readable once fired, so a waiter can poll it beside sockets; -1
  // when the system gave no descriptor (waiters then check fired()).
  int wake_fd() const { return wake_fd_; }
  std::atomic<int> receivers{0};

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool fired_ = false;
  int wake_fd_ = -1;
};

}  // namespace trellick
