/*
 * Holds the storage lock's guard, the sign-in cancel signal and the choice of Codex home. A Guard
 * locks the in-process mutex when built. It poisons the lock unless release_cleanly was called,
 * then drops its file lock; its hold_ member releases the mutex after that. acquire checks
 * poisoning both before and after waiting, so callers queued behind a faulted holder get nothing.
 * CancelSignal wakes both condition-variable waiters and descriptor pollers.
 */
#include "core/app/app_state.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace trellick {

namespace {

constexpr const char* kStorageLockFileName = ".storage.lock";

bool usable(const char* value) {
  return value != nullptr && value[0] != '\0';
}

// Opens and flocks the shared lock file; -1 when it cannot be had.
int take_file_lock(const std::filesystem::path& codex_home) {
  const std::filesystem::path path = codex_home / "accounts" / kStorageLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // flock blocks while another process holds the lock; an interrupted wait is retried, and any
  // other error gives the file back.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

StorageLock::Guard::~Guard() {
  // Poisoning happens before hold_ releases the mutex, so a waiter that gets it next sees the
  // poison.
  if (!clean_) lock_->poison();
  if (file_fd_ >= 0) {
    ::flock(file_fd_, LOCK_UN);
    ::close(file_fd_);
  }
}

std::unique_ptr<StorageLock::Guard> StorageLock::acquire() {
  if (poisoned()) return nullptr;
  std::unique_ptr<Guard> guard(new Guard(*this));
  if (poisoned()) {
    // Poisoned while we waited: give the lock back without poisoning again.
    guard->release_cleanly();
    return nullptr;
  }
  return guard;
}

std::unique_ptr<StorageLock::Guard> StorageLock::acquire(const std::filesystem::path& codex_home) {
  std::unique_ptr<Guard> guard = acquire();
  if (guard) guard->file_fd_ = take_file_lock(codex_home);
  return guard;
}

// A non-blocking counter makes a write to a full counter fail at once instead of hanging fire().
CancelSignal::CancelSignal() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void CancelSignal::fire() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // fired_ changes under the mutex, so a wait_until between its predicate check and its sleep
    // cannot miss the notify.
    fired_ = true;
  }
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    // The counter only has to become non-zero; a full counter is as good.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }
  cv_.notify_all();
}

bool CancelSignal::fired() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return fired_;
}

bool CancelSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(mutex_);
  return cv_.wait_until(hold, deadline, [this] { return fired_; });
}

Result<std::filesystem::path> resolve_codex_home(const char* codex_home, const char* home,
                                                 const char* userprofile) {
  // An empty CODEX_HOME counts as unset: with HOME "/home/u" the result is "/home/u/.codex".
  if (usable(codex_home)) return std::filesystem::path(codex_home);
  if (usable(home)) return std::filesystem::path(home) / ".codex";
  if (usable(userprofile)) return std::filesystem::path(userprofile) / ".codex";
  return make_error("Could not determine the current user's home directory.");
}

Result<std::filesystem::path> resolve_codex_home_from_env() {
  // All three are read before any is used.
  const char* codex_home = std::getenv("CODEX_HOME");
  const char* home = std::getenv("HOME");
  const char* userprofile = std::getenv("USERPROFILE");
  return resolve_codex_home(codex_home, home, userprofile);
}

}  // namespace trellick
