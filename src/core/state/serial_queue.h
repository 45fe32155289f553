#pragma once
// One thread that runs jobs one after another, in the order they were
// posted. The shell runs the page's synchronous commands on it: they read
// and write files of megabytes at thousands of accounts, and on the main
// loop they would hold the window's frames and input for as long. One
// thread keeps them in the order the page called them, as the main loop did.
//
// The thread starts with the first job. When it cannot start, the job runs
// on the caller's thread instead, so a command is never lost.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace trellick {

class SerialQueue {
 public:
  SerialQueue() = default;
  // shutdown()
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `job` behind every job posted before. An exception escaping it
  // is swallowed (the job answers its caller itself). Once shutdown has
  // begun the job is dropped without running.
  void post(std::function<void()> job);

  // Refuses new jobs, lets the accepted ones run to their end and joins the
  // thread. Safe to call more than once; never from a job of this queue.
  void shutdown();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
  bool stopping_ = false;
};

}  // namespace trellick
