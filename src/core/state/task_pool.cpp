#include "core/state/task_pool.h"

#include <system_error>
#include <utility>

#include "core/state/run_guarded.h"

namespace trellick {

TaskPool::~TaskPool() {
  shutdown();
}

void TaskPool::post(std::function<void()> task) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // Every queued task needs a worker of its own that is free to take it.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  try {
    workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    std::function<void()> inline_task = std::move(queue_.back());
    queue_.pop_back();
    hold.unlock();
    run_guarded(inline_task);
  }
}

std::shared_ptr<CancelSignal> TaskPool::cancel_signal() {
  auto signal = std::make_shared<CancelSignal>();
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_) {
    signal->fire();
    return signal;
  }
  std::erase_if(signals_, [](const std::weak_ptr<CancelSignal>& s) { return s.expired(); });
  signals_.push_back(signal);
  return signal;
}

void TaskPool::shutdown() {
  std::vector<std::weak_ptr<CancelSignal>> signals;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
    signals.swap(signals_);
  }
  for (const std::weak_ptr<CancelSignal>& weak : signals) {
    if (std::shared_ptr<CancelSignal> signal = weak.lock()) signal->fire();
  }
  wake_.notify_all();
  // No worker is added once stopping_ is set, so the list is stable here.
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  std::lock_guard<std::mutex> hold(mutex_);
  workers_.clear();
}

bool TaskPool::stopping() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stopping_;
}

void TaskPool::work() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    hold.unlock();
    run_guarded(task);
    task = nullptr;  // destroy what it captured before the next wait
    hold.lock();
  }
}

}  // namespace trellick
