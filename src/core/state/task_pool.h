#pragma once
// The threads that run the asynchronous commands. The pool owns every
// thread it starts and joins them all on shutdown; nothing is detached.
//
// A task starts at once: on an idle worker when there is one, otherwise on
// a new worker. The pool therefore grows to the most tasks that ever ran at
// the same time and keeps those workers until shutdown, so a sign-in that
// waits ten minutes for the browser never holds back another command.
//
// Long waits inside a task take their signal from cancel_signal(): shutdown
// fires every such signal, so a waiting task ends instead of holding up the
// join.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/state/cancel_signal.h"

namespace trellick {

class TaskPool {
 public:
  TaskPool() = default;
  // shutdown()
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a worker of the pool. An exception escaping it is
  // swallowed (whoever it had to answer is told by the task itself). Once
  // shutdown has begun the task is dropped without running. When no thread
  // can be started, the task runs on the caller's thread instead.
  void post(std::function<void()> task);

  // A signal that its holder may fire and that shutdown fires; already fired
  // when shutdown has begun.
  std::shared_ptr<CancelSignal> cancel_signal();

  // Refuses new tasks, fires every signal handed out by cancel_signal(),
  // lets the accepted tasks run to their end and joins every worker. Safe to
  // call more than once; never from a task of this pool.
  void shutdown();

  bool stopping() const;

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::vector<std::weak_ptr<CancelSignal>> signals_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace trellick
