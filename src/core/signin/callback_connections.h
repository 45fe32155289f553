#pragma once
// The connections of the sign-in listener while the sign-in waits. Each one
// is read on its own: its one read is made as soon as its bytes arrive, and
// its limit runs from its own acceptance, so a connection that stays silent
// holds no other back. An answered connection is read away for a moment
// before it is closed (see write_http_response), again without holding
// anything up. Nothing here blocks; the wait loop polls what watch() adds.

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/fs/unique_fd.h"
#include "core/signin/callback_request.h"

namespace trellick {

// A connection whose request is in (or whose limit ran out: kTimedOut).
struct ReadyConnection {
  UniqueFd connection;
  CallbackRead read;
};

class CallbackConnections {
 public:
  using Clock = std::chrono::steady_clock;

  // `read_limit`: how long a connection may take to send its first bytes.
  // `max_open`: how many may wait for that at once, and how many answered
  // ones may be read away at once.
  CallbackConnections(std::chrono::milliseconds read_limit, size_t max_open);

  // A newly accepted connection. One more than `max_open` waiting crowds the
  // oldest out: it comes back from the next take_ready as timed out.
  void add(UniqueFd connection, Clock::time_point now);
  // Appends one POLLIN entry per open connection, in the order take_ready
  // expects them.
  void watch(std::vector<pollfd>& fds) const;
  // Until the first limit runs out (0 when one has), or nothing.
  std::optional<std::chrono::milliseconds> next_timeout(Clock::time_point now) const;
  // `polled` are the entries watch() added, after the poll. Gives the
  // connections read (one read each) or timed out, oldest first; finishes
  // reading away answered ones. Call before any add() that follows the poll.
  std::vector<ReadyConnection> take_ready(const pollfd* polled, Clock::time_point now);
  // Sends `response` without waiting, shuts the sending side down, and
  // reads the connection away until the peer closes or a moment passed.
  void answer(UniqueFd connection, std::string_view response, Clock::time_point now);

  size_t waiting() const;  // connections not read yet

 private:
  struct Open {
    UniqueFd fd;
    Clock::time_point deadline;
    bool answered = false;  // being read away
    size_t drained = 0;
  };
  bool drain(Open& open);  // false when the connection is done

  std::chrono::milliseconds read_limit_;
  size_t max_open_;
  std::vector<Open> open_;  // in order of acceptance
};

}  // namespace trellick
