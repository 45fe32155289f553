#pragma once
// The sign-in's loopback listener on 127.0.0.1: binding, the one bounded read
// of a connection, and writing a response before closing it.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"
#include "core/signin/callback_request.h"
#include "core/util/result.h"

namespace trellick {

struct ListenerBind {
  UniqueFd fd;    // valid when bound and listening
  int error = 0;  // errno of the failed step otherwise
  bool in_use() const { return error == EADDRINUSE; }
};

// A listening TCP socket on 127.0.0.1:`port`. Address reuse is on, so a
// connection of an earlier sign-in lingering in TIME_WAIT does not block the
// port.
ListenerBind bind_login_listener(uint16_t port);

// One read of at most kMaxCallbackRequest bytes, waiting at most `limit` for
// the first bytes.
CallbackRead read_callback_request(int connection, std::chrono::milliseconds limit);

// Writes `response` whole, shuts the sending side down and closes the
// connection. Errors are ignored: a browser that went away changes nothing.
void write_http_response(UniqueFd connection, std::string_view response);

}  // namespace trellick
