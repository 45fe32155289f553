#pragma once
// Makes starting a thread fail on the calling thread, as it fails when the
// process is at its thread or memory limit: pthread_create (under std::thread
// and std::async) answers EAGAIN. Threads that other threads start are not
// refused, so a test's mock servers keep working.

namespace trellick::testing {

class RefusedThreads {
 public:
  // The first `allowed` starts from this thread still succeed.
  explicit RefusedThreads(int allowed = 0);
  ~RefusedThreads();
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;
  // How many starts were refused so far.
  int refused() const;
};

}  // namespace trellick::testing
