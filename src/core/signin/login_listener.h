#pragma once
// The sign-in's loopback listener: the port held on 127.0.0.1 and, where the
// machine has IPv6, on [::1] (the redirect URI names "localhost", which a
// browser may try as [::1] first, so nobody else may hold that address), and
// writing the final response on the browser's connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"

namespace trellick {

// How long, and how much, an answered connection is read away before it is
// closed: unread request bytes at close() make the kernel reset the
// connection, which can drop the response before the browser reads it.
inline constexpr std::chrono::milliseconds kAnsweredDrainLimit{200};
inline constexpr size_t kAnsweredDrainMaxBytes = 64 * 1024;

// How many connections the kernel queues for the listener before taking
// none (the system may cap it lower); a wait takes up to this many at once.
inline constexpr size_t kLoginListenBacklog = 4096;

struct ListenerBind {
  UniqueFd ipv4;  // 127.0.0.1, valid when bound and listening
  UniqueFd ipv6;  // [::1], valid when also bound there (not without IPv6)
  int error = 0;  // errno of the failed step otherwise
  // With EADDRINUSE: the address in use was [::1] (127.0.0.1 was free).
  bool ipv6_in_use = false;
  bool bound() const { return ipv4.valid(); }
  bool in_use() const { return error == EADDRINUSE; }
};

// Listening TCP sockets on 127.0.0.1:`port` and [::1]:`port` (IPv6 only),
// both non-blocking. Either address in use fails the bind and holds neither.
// A machine without an IPv6 loopback (no IPv6 sockets, or no ::1) holds
// 127.0.0.1 alone. Address reuse is on, so a connection of an earlier
// sign-in lingering in TIME_WAIT does not block the port.
ListenerBind bind_login_listener(uint16_t port);

// Writes `response` whole, shuts the sending side down and closes the
// connection. Errors are ignored: a browser that went away changes nothing.
void write_http_response(UniqueFd connection, std::string_view response);

}  // namespace trellick
