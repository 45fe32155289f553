#include "core/signin/login_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace trellick {
namespace {

// Turns the time left into poll's int timeout, clamping a negative count to zero so a passed
// deadline polls without waiting.
int poll_ms(std::chrono::milliseconds limit) {
  return static_cast<int>(std::max<int64_t>(0, limit.count()));
}

// Discards input until the peer closes, nothing arrives before the deadline, an error occurs, or
// kAnsweredDrainMaxBytes are read; with 4096-byte reads and 64 KiB, a steady stream stops after 16
// reads or at 200 ms, whichever comes first.
void drain_input(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kAnsweredDrainLimit;
  size_t drained = 0;
  char buffer[4096];
  while (drained < kAnsweredDrainMaxBytes) {
    // The time left is recomputed each round, so EINTR retries and short reads all count against
    // the one deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_ms(left));
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed with nothing to read; a poll error other than EINTR also ends
    // the drain.
    if (ready <= 0) return;
    // MSG_DONTWAIT keeps this read from blocking; EAGAIN after a readable poll only polls again,
    // and 0 is the peer's close.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    drained += static_cast<size_t>(n);
  }
}

// A listening socket on one loopback address, or the errno of the step
// that failed.
struct Bound {
  UniqueFd fd;
  // Stays 0 when `fd` is valid.
  int error = 0;
};

Bound listen_on(int family, const sockaddr* address, socklen_t length) {
  Bound bound;
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    bound.error = errno;
    return bound;
  }
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // [::1] alone: an IPv4-mapped address must not be taken on its behalf.
  if (family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // bind and listen share one error path, so the errno kept is that of whichever call failed, and
  // `fd` is never moved into `bound`.
  if (::bind(fd.get(), address, length) != 0 ||
      ::listen(fd.get(), static_cast<int>(kLoginListenBacklog)) != 0) {
    bound.error = errno;
    return bound;
  }
  bound.fd = std::move(fd);
  return bound;
}

}  // namespace

ListenerBind bind_login_listener(uint16_t port) {
  ListenerBind result;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Bound ipv4 = listen_on(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  if (!ipv4.fd.valid()) {
    result.error = ipv4.error;
    return result;
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  Bound ipv6 = listen_on(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  // In the no-IPv6 case `ipv6.fd` is invalid and is moved below as is, so `result.ipv6` stays
  // invalid while bound() is still true.
  if (!ipv6.fd.valid()) {
    // No IPv6 sockets, or no ::1 on this machine: nobody can hold it either.
    const bool no_ipv6 =
        ipv6.error == EAFNOSUPPORT || ipv6.error == EADDRNOTAVAIL || ipv6.error == EPROTONOSUPPORT;
    if (!no_ipv6) {
      result.error = ipv6.error;
      // Tells the caller which address was taken; in_use() itself only reads `error`.
      result.ipv6_in_use = ipv6.error == EADDRINUSE;
      return result;  // 127.0.0.1 is given up again with `ipv4`
    }
  }
  result.ipv4 = std::move(ipv4.fd);
  result.ipv6 = std::move(ipv6.fd);
  return result;
}

void write_http_response(UniqueFd connection, std::string_view response) {
  const int fd = connection.get();
  // A peer that stops reading must not hold the sign-in forever.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  while (!response.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a short write
    // advances the view and sends the rest.
    const ssize_t n = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    response.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  drain_input(fd);
}

}  // namespace trellick
