#include "core/state/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace trellick {
namespace {

using std::chrono::steady_clock;

// A generous bound for things that happen at once; reaching it is a fault
// (a task never started, a join that hangs), not a slow machine.
constexpr auto kNever = std::chrono::seconds(20);

// Counts arrivals and lets waiters block until a number has arrived.
class Gate {
 public:
  void arrive() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool wait_for_count(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, kNever, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(TaskPool, EveryTaskStartsAtOnceEvenWhileOthersWait) {
  // Each task waits until all of them are running: with a fixed number of
  // threads below kTasks this could never finish.
  constexpr int kTasks = 12;
  TaskPool pool;
  Gate started;
  Gate finished;
  std::mutex threads_mutex;
  std::set<std::thread::id> threads;
  for (int i = 0; i < kTasks; ++i) {
    pool.post([&] {
      {
        std::lock_guard<std::mutex> hold(threads_mutex);
        threads.insert(std::this_thread::get_id());
      }
      started.arrive();
      if (started.wait_for_count(kTasks)) finished.arrive();
    });
  }
  ASSERT_TRUE(finished.wait_for_count(kTasks));
  // Each on a worker of its own, none on the caller's thread.
  std::lock_guard<std::mutex> hold(threads_mutex);
  EXPECT_EQ(threads.size(), static_cast<size_t>(kTasks));
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(TaskPool, ShutdownWakesLongWaitsAndJoinsEveryWorker) {
  TaskPool pool;
  std::shared_ptr<CancelSignal> signal = pool.cancel_signal();
  Gate waiting;
  std::atomic<bool> woken_by_signal{false};
  pool.post([&] {
    waiting.arrive();
    // The sign-in's wait for the browser: ten minutes unless cancelled.
    woken_by_signal = signal->wait_until(steady_clock::now() + std::chrono::minutes(10));
  });
  ASSERT_TRUE(waiting.wait_for_count(1));

  auto joined = std::async(std::launch::async, [&] { pool.shutdown(); });
  ASSERT_EQ(joined.wait_for(kNever), std::future_status::ready);
  EXPECT_TRUE(woken_by_signal);
  EXPECT_TRUE(pool.stopping());
  // A signal asked for after shutdown is fired already.
  EXPECT_TRUE(pool.cancel_signal()->fired());
}

TEST(TaskPool, AcceptedTasksFinishAndLaterOnesAreDropped) {
  Gate ran;
  std::shared_ptr<CancelSignal> release;
  {
    TaskPool pool;
    release = pool.cancel_signal();
    pool.post([&] {
      release->wait_until(steady_clock::now() + kNever);
      ran.arrive();
    });
    pool.post([&] { ran.arrive(); });
    pool.shutdown();
    EXPECT_EQ(ran.count(), 2);
    pool.post([&] { ran.arrive(); });
    pool.shutdown();  // again: nothing left to do
  }                   // and the destructor joins nothing twice
  EXPECT_EQ(ran.count(), 2);
}

TEST(TaskPool, AThrowingTaskLeavesThePoolWorking) {
  TaskPool pool;
  Gate ran;
  pool.post([] { throw std::runtime_error("escaped"); });
  pool.post([&] { ran.arrive(); });
  EXPECT_TRUE(ran.wait_for_count(1));
}

TEST(TaskPool, SignalsFiredByTheirHolderStayApart) {
  TaskPool pool;
  std::shared_ptr<CancelSignal> first = pool.cancel_signal();
  std::shared_ptr<CancelSignal> second = pool.cancel_signal();
  first->fire();
  EXPECT_TRUE(first->fired());
  EXPECT_FALSE(second->fired());
  pool.shutdown();
  EXPECT_TRUE(second->fired());
}

}  // namespace
}  // namespace trellick
