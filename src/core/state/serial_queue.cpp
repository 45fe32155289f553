#include "core/state/serial_queue.h"

#include <system_error>
#include <utility>

#include "core/state/run_guarded.h"

namespace trellick {

SerialQueue::~SerialQueue() {
  shutdown();
}

void SerialQueue::post(std::function<void()> job) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (stopping_) return;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // Without a thread every job runs where it is posted; the jobs that
      // came before ran the same way, so the order still holds.
      hold.unlock();
      run_guarded(job);
      return;
    }
  }
  queue_.push_back(std::move(job));
  wake_.notify_one();
}

void SerialQueue::shutdown() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // No thread is started once stopping_ is set.
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::work() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    hold.unlock();
    run_guarded(job);
    job = nullptr;  // destroy what it captured before the next wait
    hold.lock();
  }
}

}  // namespace trellick
