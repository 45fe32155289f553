/*
 * Runs posted work one item at a time, in arrival order, on a thread it owns. thread_ is declared
 * last, so the queue and flags exist before loop starts. On destruction the loop drains every
 * queued item before returning and being joined.
 */
#include "harness/sync_runner.h"

namespace trellick::harness {

SyncRunner::SyncRunner() : thread_([this] { loop(); }) {}

SyncRunner::~SyncRunner() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void SyncRunner::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_one();
}

void SyncRunner::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      cv_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      // Reached empty only when stopping, so no queued work is skipped.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace trellick::harness
