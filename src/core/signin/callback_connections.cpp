/*
 * Keeps the sign-in listener's accepted connections in acceptance order, each with its own
 * deadline, and moves each from silent to reading to answered. On each turn the wait loop calls
 * watch() to build poll entries, passes the results to take_ready() in that same order, then calls
 * add() for newly accepted sockets; answer() puts a connection back as answered so it can be read
 * away until a short limit. Every recv and send uses MSG_DONTWAIT. max_open_ caps unanswered
 * connections and, separately, answered ones.
 */
#include "core/signin/callback_connections.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/fs/os_error.h"
#include "core/signin/login_listener.h"

namespace trellick {
namespace {

// The blank line that ends a request's head; what follows is never read.
bool head_is_in(const std::string& bytes) {
  // Both a CRLF and a bare LF blank line count, so "GET / HTTP/1.1\n\n" ends the read as well.
  return bytes.find("\r\n\r\n") != std::string::npos || bytes.find("\n\n") != std::string::npos;
}

}  // namespace

// The cap is at least 1: with 0, accepting() could never be true and no connection would ever be
// taken.
CallbackConnections::CallbackConnections(std::chrono::milliseconds read_limit, size_t max_open)
    : read_limit_(read_limit), max_open_(std::max<size_t>(1, max_open)) {}

size_t CallbackConnections::waiting() const {
  return static_cast<size_t>(std::count_if(
      open_.begin(), open_.end(), [](const Open& o) { return o.stage != Stage::kAnswered; }));
}

size_t CallbackConnections::silent() const {
  return static_cast<size_t>(std::count_if(
      open_.begin(), open_.end(), [](const Open& o) { return o.stage == Stage::kSilent; }));
}

// With a cap of 32, 32 waiting and one of them silent, this is true (add() can push that one out);
// with all 32 reading, it is false.
bool CallbackConnections::accepting() const {
  return waiting() < max_open_ || silent() > 0;
}

// Reads in chunks of up to 4096 bytes but never past kMaxCallbackRequest in total. Returns true
// for data, end of stream or an error, and false only when the first recv would block.
bool CallbackConnections::read_available(Open& open) {
  bool came = false;
  char buffer[4096];
  while (!open.ended) {
    const size_t room = kMaxCallbackRequest - open.bytes.size();
    const ssize_t n = ::recv(open.fd.get(), buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    came = true;
    // A failure after some bytes arrived leaves no error, so the partial bytes are handed on as
    // the request.
    if (n < 0) {
      // What came before the failure is still the request.
      if (open.bytes.empty()) open.error = os_error_text(errno);
      open.ended = true;
    } else if (n == 0) {
      open.ended = true;
    } else {
      open.bytes.append(buffer, static_cast<size_t>(n));
      // A request longer than the buffer is cut there.
      open.ended = open.bytes.size() >= kMaxCallbackRequest || head_is_in(open.bytes);
    }
  }
  // Any byte moves the connection to kReading, which protects it from being pushed out in add(); a
  // peer that closed without sending stays kSilent.
  if (!open.bytes.empty()) open.stage = Stage::kReading;
  return came;
}

// An error is checked first, then a timeout with nothing read; anything else hands on the bytes,
// which may be empty when the peer closed without sending.
ReadyConnection CallbackConnections::ready_of(Open& open, bool timed_out) {
  CallbackRead read;
  if (!open.error.empty()) {
    read.kind = CallbackRead::Kind::kFailed;
    read.error = std::move(open.error);
  } else if (open.bytes.empty() && timed_out) {
    read.kind = CallbackRead::Kind::kTimedOut;
  } else {
    read.bytes = std::move(open.bytes);
  }
  return ReadyConnection{std::move(open.fd), std::move(read)};
}

std::vector<ReadyConnection> CallbackConnections::add(UniqueFd connection, Clock::time_point now) {
  std::vector<ReadyConnection> ready;
  // waiting() is counted again on each pass, so the scan stops as soon as the count falls below
  // the cap. An erase leaves i in place because the next entry has moved into slot i.
  for (size_t i = 0; i < open_.size() && waiting() >= max_open_;) {
    Open& open = open_[i];
    if (open.stage != Stage::kSilent) {
      ++i;
      continue;
    }
    // The oldest silent one; it may have begun to speak since the last look.
    if (read_available(open) && !open.ended) {
      ++i;
      continue;
    }
    ready.push_back(ready_of(open, /*timed_out=*/!open.ended));
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  Open added;
  added.fd = std::move(connection);
  // The read limit runs from acceptance, not from the first byte.
  added.deadline = now + read_limit_;
  open_.push_back(std::move(added));
  return ready;
}

void CallbackConnections::watch(std::vector<pollfd>& fds) const {
  // Entry i belongs to open_[i]; take_ready() relies on this pairing.
  for (const Open& open : open_) fds.push_back(pollfd{open.fd.get(), POLLIN, 0});
}

std::optional<std::chrono::milliseconds> CallbackConnections::next_timeout(
    Clock::time_point now) const {
  std::optional<Clock::time_point> first;
  for (const Open& open : open_) {
    if (!first || open.deadline < *first) first = open.deadline;
  }
  if (!first) return std::nullopt;
  // Rounds up, so a deadline 1.2 ms away gives 2 ms and poll does not wake before it.
  if (*first <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(*first - now);
}

// Discards at most kAnsweredDrainMaxBytes in total. true means the peer has nothing more for now;
// false means it closed, failed or reached the byte cap.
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
    // POLLHUP and POLLERR count as readable so that a close or an error is picked up by the recv.
    const bool readable = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (open.stage == Stage::kAnswered) {
      // An answered connection is dropped once draining says it is done or its drain limit has
      // passed.
      if (readable && !drain(open)) continue;
      if (now >= open.deadline) continue;
    } else {
      if (readable) read_available(open);
      if (open.ended || now >= open.deadline) {
        ready.push_back(ready_of(open, /*timed_out=*/!open.ended));
        continue;
      }
    }
    still_open.push_back(std::move(open));
  }
  // open_ is rebuilt in its original order, so the oldest-first order still holds. The moved-from
  // entries are discarded here.
  open_ = std::move(still_open);
  return ready;
}

void CallbackConnections::answer(UniqueFd connection, std::string_view response,
                                 Clock::time_point now) {
  const int fd = connection.get();
  // The answers are small and the socket is new: they fit its buffer. What
  // does not go at once is dropped rather than waited for.
  while (!response.empty()) {
    // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE; a would-block or an
    // error stops the send.
    const ssize_t n = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    response.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  size_t answered = 0;
  for (const Open& open : open_) answered += open.stage == Stage::kAnswered ? 1 : 0;
  // Answered connections have their own cap of max_open_. When the cap is reached, the oldest one
  // is removed before the new one is added.
  if (answered >= max_open_) {
    // The oldest answered one has had its answer; it goes now.
    auto oldest = std::find_if(open_.begin(), open_.end(),
                               [](const Open& o) { return o.stage == Stage::kAnswered; });
    if (oldest != open_.end()) open_.erase(oldest);
  }
  Open answering;
  answering.fd = std::move(connection);
  answering.deadline = now + kAnsweredDrainLimit;
  answering.stage = Stage::kAnswered;
  open_.push_back(std::move(answering));
}

}  // namespace trellick
