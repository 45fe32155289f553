#include "core/fs/open_writers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "core/fs/fs_steps.h"
#include "core/fs/unique_fd.h"

namespace trellick {
namespace {

enum class Writers { kNone, kSome, kUnknown };

// A writer that opens the file while the lease is held breaks it, and the
// kernel tells the holder with SIGIO, whose default action ends the process.
// Nothing here waits for that signal, so it is ignored, unless someone has
// given it a handler of their own.
void ignore_lease_breaks() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGIO, &ignore, nullptr);
  });
}

// The kernel grants a read lease only on a file that no one has open for
// writing; the lease is given up at once, so no opener ever waits on it.
Writers open_writers(int fd, const std::filesystem::path& path) {
  ignore_lease_breaks();
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    TRELLICK_FS_STEP(kLeaseHeld, path);
    (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    return Writers::kNone;
  }
  return errno == EAGAIN ? Writers::kSome : Writers::kUnknown;
}

// Waits for the next close of a writer (an inotify event), or `left`.
void await_close(int watch, std::chrono::milliseconds left) {
  if (watch < 0) {
    // No watch to be had: look again shortly.
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(1)));
    return;
  }
  struct pollfd ready = {watch, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return;
  char events[4096];
  while (::read(watch, events, sizeof events) > 0) {
  }
}

}  // namespace

bool await_last_writer(int fd, const std::filesystem::path& path, std::chrono::milliseconds wait) {
  if (open_writers(fd, path) != Writers::kSome) return true;
  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // Watched before it is looked at again, so a close in between still wakes.
  if (watch.valid() && ::inotify_add_watch(watch.get(), path.c_str(), IN_CLOSE_WRITE) < 0) {
    watch = UniqueFd();
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const Writers writers = open_writers(fd, path);
    if (writers != Writers::kSome) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    TRELLICK_FS_STEP(kAwaitingWriter, path);
    await_close(watch.get(), left);
  }
}

void await_writers_of(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid()) (void)await_last_writer(fd.get(), path, wait);
}

}  // namespace trellick
