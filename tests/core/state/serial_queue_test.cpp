/*
 * Checks that SerialQueue runs posted jobs one at a time, in posting order, off the poster's
 * thread, and that a throwing job does not stop later ones. It also checks that shutdown finishes
 * accepted jobs and drops later posts, and that when no thread can be had each job runs inline in
 * post. Latch holds one job so the rest queue up behind it.
 */
#include "core/state/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/refused_threads.h"

namespace trellick {
namespace {

// Holds the queue's thread until opened.
class Latch {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Setting open_ under the mutex makes wait's predicate see it; notify_all wakes every waiter.
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate covers spurious wakeups and an open that comes before the wait.
    cv_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(SerialQueue, JobsRunOneAtATimeInTheOrderPostedAndOffTheCallersThread) {
  SerialQueue queue;
  Latch first_may_end;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  // Records the peak of running; one job at a time means a peak of 1.
  std::atomic<int> most_at_once{0};
  std::atomic<bool> on_caller{false};
  const std::thread::id caller = std::this_thread::get_id();
  for (int i = 0; i < 50; ++i) {
    queue.post([&, i] {
      const int now = ++running;
      if (now > most_at_once) most_at_once = now;
      if (std::this_thread::get_id() == caller) on_caller = true;
      // Job 0 blocks here, so the other 49 are posted while it runs.
      if (i == 0) first_may_end.wait();
      {
        std::lock_guard<std::mutex> hold(mutex);
        order.push_back(i);
      }
      --running;
    });
  }
  // Every job is queued behind the first, which is still held.
  first_may_end.open();
  // Shutdown returns only after the accepted jobs ran, so order can be read without the mutex.
  queue.shutdown();
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_at_once.load(), 1);
  EXPECT_FALSE(on_caller.load());
}

TEST(SerialQueue, AThrowingJobDoesNotStopTheOnesAfterIt) {
  SerialQueue queue;
  std::atomic<int> ran{0};
  queue.post([] { throw std::runtime_error("fault"); });
  queue.post([&] { ++ran; });
  queue.shutdown();
  EXPECT_EQ(ran.load(), 1);
}

TEST(SerialQueue, ShutdownRunsWhatWasAcceptedAndDropsWhatComesAfter) {
  SerialQueue queue;
  Latch held;
  std::atomic<int> ran{0};
  queue.post([&] {
    held.wait();
    ++ran;
  });
  queue.post([&] { ++ran; });
  // Shutdown starts while the first job is held; it must still run both accepted jobs, and the
  // post after it is dropped, giving 2.
  std::thread stopper([&] { queue.shutdown(); });
  held.open();
  stopper.join();
  queue.post([&] { ++ran; });
  queue.shutdown();
  EXPECT_EQ(ran.load(), 2);
}

TEST(SerialQueue, WithoutAThreadToSpareJobsRunWhereTheyArePosted) {
  testing::RefusedThreads refused;
  SerialQueue queue;
  std::vector<int> order;
  const std::thread::id caller = std::this_thread::get_id();
  bool all_on_caller = true;
  for (int i = 0; i < 3; ++i) {
    queue.post([&, i] {
      order.push_back(i);
      all_on_caller = all_on_caller && std::this_thread::get_id() == caller;
    });
  }
  // No shutdown is needed first: with no worker thread, the jobs already ran inside post.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(all_on_caller);
  EXPECT_GE(refused.refused(), 1);
  queue.shutdown();
}

}  // namespace
}  // namespace trellick
