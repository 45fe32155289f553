#include "core/signin/login_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/registry/registry_store.h"

namespace trellick {
namespace {

constexpr int kListenBacklog = 16;
// Unread request bytes at close() make the kernel reset the connection,
// which can drop the response before the browser reads it; so whatever the
// peer still sends is read away for a moment first.
constexpr std::chrono::milliseconds kDrainLimit{200};
constexpr size_t kDrainMaxBytes = 64 * 1024;

int poll_ms(std::chrono::milliseconds limit) {
  return static_cast<int>(std::max<int64_t>(0, limit.count()));
}

void drain_input(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  size_t drained = 0;
  char buffer[4096];
  while (drained < kDrainMaxBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_ms(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    drained += static_cast<size_t>(n);
  }
}

}  // namespace

ListenerBind bind_login_listener(uint16_t port) {
  ListenerBind bound;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    bound.error = errno;
    return bound;
  }
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), kListenBacklog) != 0) {
    bound.error = errno;
    return bound;
  }
  bound.fd = std::move(fd);
  return bound;
}

CallbackRead read_callback_request(int connection, std::chrono::milliseconds limit) {
  CallbackRead read;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{connection, POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_ms(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      read.kind = CallbackRead::Kind::kFailed;
      read.error = os_error_text(errno);
      return read;
    }
    if (ready == 0) {
      read.kind = CallbackRead::Kind::kTimedOut;
      return read;
    }
    break;
  }
  read.bytes.resize(kMaxCallbackRequest);
  ssize_t n;
  do {
    n = ::recv(connection, read.bytes.data(), read.bytes.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    read.kind = CallbackRead::Kind::kFailed;
    read.error = os_error_text(errno);
    read.bytes.clear();
    return read;
  }
  read.bytes.resize(static_cast<size_t>(n));
  return read;
}

void write_http_response(UniqueFd connection, std::string_view response) {
  const int fd = connection.get();
  // A peer that stops reading must not hold the sign-in forever.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  while (!response.empty()) {
    const ssize_t n = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    response.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  drain_input(fd);
}

}  // namespace trellick
