#include "core/signin/callback_connections.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/fs/os_error.h"
#include "core/signin/login_listener.h"

namespace trellick {
namespace {

// The one read of a connection whose bytes are in; nothing when, after all,
// none are there yet.
std::optional<CallbackRead> read_now(int fd) {
  CallbackRead read;
  read.bytes.resize(kMaxCallbackRequest);
  ssize_t n;
  do {
    n = ::recv(fd, read.bytes.data(), read.bytes.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    read.kind = CallbackRead::Kind::kFailed;
    read.error = os_error_text(errno);
    read.bytes.clear();
    return read;
  }
  read.bytes.resize(static_cast<size_t>(n));
  return read;
}

}  // namespace

CallbackConnections::CallbackConnections(std::chrono::milliseconds read_limit, size_t max_open)
    : read_limit_(read_limit), max_open_(std::max<size_t>(1, max_open)) {}

size_t CallbackConnections::waiting() const {
  return static_cast<size_t>(
      std::count_if(open_.begin(), open_.end(), [](const Open& o) { return !o.answered; }));
}

void CallbackConnections::add(UniqueFd connection, Clock::time_point now) {
  if (waiting() >= max_open_) {
    for (Open& open : open_) {
      if (!open.answered && open.deadline > now) {
        open.deadline = now;
        break;
      }
    }
  }
  open_.push_back(Open{std::move(connection), now + read_limit_, false, 0});
}

void CallbackConnections::watch(std::vector<pollfd>& fds) const {
  for (const Open& open : open_) fds.push_back(pollfd{open.fd.get(), POLLIN, 0});
}

std::optional<std::chrono::milliseconds> CallbackConnections::next_timeout(
    Clock::time_point now) const {
  std::optional<Clock::time_point> first;
  for (const Open& open : open_) {
    if (!first || open.deadline < *first) first = open.deadline;
  }
  if (!first) return std::nullopt;
  if (*first <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(*first - now);
}

bool CallbackConnections::drain(Open& open) {
  char buffer[4096];
  while (open.drained < kAnsweredDrainMaxBytes) {
    const ssize_t n = ::recv(open.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    open.drained += static_cast<size_t>(n);
  }
  return false;
}

std::vector<ReadyConnection> CallbackConnections::take_ready(const pollfd* polled,
                                                             Clock::time_point now) {
  std::vector<ReadyConnection> ready;
  std::vector<Open> still_open;
  for (size_t i = 0; i < open_.size(); ++i) {
    Open& open = open_[i];
    const bool readable = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (open.answered) {
      if (readable && !drain(open)) continue;
      if (now >= open.deadline) continue;
    } else if (readable) {
      if (std::optional<CallbackRead> read = read_now(open.fd.get())) {
        ready.push_back(ReadyConnection{std::move(open.fd), std::move(*read)});
        continue;
      }
    }
    if (!open.answered && now >= open.deadline) {
      CallbackRead timed_out;
      timed_out.kind = CallbackRead::Kind::kTimedOut;
      ready.push_back(ReadyConnection{std::move(open.fd), std::move(timed_out)});
      continue;
    }
    still_open.push_back(std::move(open));
  }
  open_ = std::move(still_open);
  return ready;
}

void CallbackConnections::answer(UniqueFd connection, std::string_view response,
                                 Clock::time_point now) {
  const int fd = connection.get();
  // The answers are small and the socket is new: they fit its buffer. What
  // does not go at once is dropped rather than waited for.
  while (!response.empty()) {
    const ssize_t n = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    response.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  size_t answered = 0;
  for (const Open& open : open_) answered += open.answered ? 1 : 0;
  if (answered >= max_open_) {
    // The oldest answered one has had its answer; it goes now.
    auto oldest =
        std::find_if(open_.begin(), open_.end(), [](const Open& o) { return o.answered; });
    if (oldest != open_.end()) open_.erase(oldest);
  }
  open_.push_back(Open{std::move(connection), now + kAnsweredDrainLimit, true, 0});
}

}  // namespace trellick
