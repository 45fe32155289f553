#include "core/app/registry_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>

#include "core/answers/answers.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/os_error.h"

namespace trellick {
namespace {

constexpr std::string_view kRegistryFileName = "registry.json";

// Every kind of change counts: creation, writes, metadata, renames both ways
// and removal. Saves arrive as a rename of the temporary file onto the name.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;

}  // namespace

bool names_registry_file(std::string_view file_name) {
  return file_name == kRegistryFileName;
}

void emit_registry_changed(const std::filesystem::path& codex_home, EventSink* events) {
  if (events == nullptr) return;
  events->emit_answer(kRegistryChangedEvent, registry_payload(codex_home));
}

Result<std::unique_ptr<RegistryWatcher>> RegistryWatcher::start(
    std::filesystem::path codex_home, std::shared_ptr<EventSink> events,
    std::chrono::milliseconds quiet_period) {
  int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return make_error(os_error_text(errno));
  const std::filesystem::path dir = accounts_dir(codex_home);
  if (inotify_add_watch(inotify_fd, dir.c_str(), kWatchMask | IN_ONLYDIR) < 0) {
    int err = errno;
    close(inotify_fd);
    return make_error(os_error_text(err));
  }
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    int err = errno;
    close(inotify_fd);
    return make_error(os_error_text(err));
  }
  std::unique_ptr<RegistryWatcher> watcher(new RegistryWatcher(
      std::move(codex_home), std::move(events), quiet_period, inotify_fd, wake_fd));
  try {
    watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  } catch (const std::system_error& e) {
    return make_error(os_error_text(e.code().value()));
  }
  return watcher;
}

RegistryWatcher::RegistryWatcher(std::filesystem::path codex_home,
                                 std::shared_ptr<EventSink> events,
                                 std::chrono::milliseconds quiet_period, int inotify_fd,
                                 int wake_fd)
    : codex_home_(std::move(codex_home)),
      events_(std::move(events)),
      quiet_period_(quiet_period),
      inotify_fd_(inotify_fd),
      wake_fd_(wake_fd) {}

RegistryWatcher::~RegistryWatcher() {
  uint64_t one = 1;
  // A full counter still leaves the descriptor readable, so the thread wakes.
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  close(inotify_fd_);
  close(wake_fd_);
}

bool RegistryWatcher::drain_events() {
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool named = false;
  for (;;) {
    ssize_t len = read(inotify_fd_, buffer, sizeof buffer);
    if (len <= 0) break;  // EAGAIN: queue drained; errors are ignored like watcher errors
    for (ssize_t off = 0; off < len;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
      // A lost queue may have held a change of the registry: count it as one.
      if (ev->mask & IN_Q_OVERFLOW) named = true;
      if (ev->len > 0 &&
          names_registry_file(std::string_view(ev->name, strnlen(ev->name, ev->len))))
        named = true;
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return named;
}

void RegistryWatcher::run() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    if (ready > 0 && (fds[0].revents & POLLIN) && drain_events()) {
      // Each burst member restarts the quiet period, so a burst emits once,
      // one quiet period after its last event.
      generation_.fetch_add(1);
      deadline = Clock::now() + quiet_period_;
      continue;
    }
    if (deadline && Clock::now() >= *deadline) {
      deadline.reset();
      emit_registry_changed(codex_home_, events_.get());
    }
  }
}

}  // namespace trellick
