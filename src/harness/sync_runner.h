#pragma once
// One dedicated thread that runs the synchronous commands one at a time, in
// arrival order, as the app's main thread does.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace trellick::harness {

class SyncRunner {
 public:
  SyncRunner();
  ~SyncRunner();  // finishes the queued work, then joins
  SyncRunner(const SyncRunner&) = delete;
  SyncRunner& operator=(const SyncRunner&) = delete;

  void post(std::function<void()> work);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace trellick::harness
