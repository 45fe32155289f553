#pragma once
// The connections of the sign-in listener while the sign-in waits. Each one
// is read on its own: from its first bytes on it is read until its request
// head is in (or its limit runs out), and its limit runs from its own
// acceptance, so a connection that stays silent holds no other back. Local
// processes may open connections by the thousand, so only so many are kept
// open: a new one pushes out the one that has been silent longest, and one
// that has sent bytes is never pushed out by a silent one (the browser's
// callback, however late in a flood it came, is read to its end). An
// answered connection is read away for a moment before it is closed (see
// write_http_response), again without holding anything up. Nothing here
// blocks; the wait loop polls what watch() adds.

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/unique_fd.h"
#include "core/signin/callback_request.h"

namespace trellick {

// A connection whose request is in (or whose limit ran out: kTimedOut when
// nothing came, else kData with what came).
struct ReadyConnection {
  UniqueFd connection;
  CallbackRead read;
};

class CallbackConnections {
 public:
  using Clock = std::chrono::steady_clock;

  // `read_limit`: how long a connection may take to send its request.
  // `max_open`: how many may be open unanswered at once, and how many
  // answered ones may be read away at once.
  CallbackConnections(std::chrono::milliseconds read_limit, size_t max_open);

  // Whether add() may be called: there is room, or a silent connection to
  // push out. False while every open one is sending its request; new ones
  // then wait in the listener's backlog.
  bool accepting() const;
  // A newly accepted connection. At the cap, the connection silent longest
  // goes: it comes back, timed out, to be answered. Connections found to
  // have sent their request meanwhile come back too.
  std::vector<ReadyConnection> add(UniqueFd connection, Clock::time_point now);
  // Appends one POLLIN entry per open connection, in the order take_ready
  // expects them.
  void watch(std::vector<pollfd>& fds) const;
  // Until the first limit runs out (0 when one has), or nothing.
  std::optional<std::chrono::milliseconds> next_timeout(Clock::time_point now) const;
  // `polled` are the entries watch() added, after the poll. Reads what came
  // and gives the connections whose request is in or whose limit ran out,
  // oldest first; finishes reading away answered ones. Call before any add()
  // that follows the poll.
  std::vector<ReadyConnection> take_ready(const pollfd* polled, Clock::time_point now);
  // Sends `response` without waiting, shuts the sending side down, and
  // reads the connection away until the peer closes or a moment passed.
  void answer(UniqueFd connection, std::string_view response, Clock::time_point now);

  size_t waiting() const;  // connections not answered yet
  size_t silent() const;   // of those, the ones that sent nothing yet

 private:
  enum class Stage { kSilent, kReading, kAnswered };
  struct Open {
    UniqueFd fd;
    Clock::time_point deadline;
    Stage stage = Stage::kSilent;
    std::string bytes;   // kReading: the request so far
    bool ended = false;  // the peer closed, or the request is whole
    std::string error;   // a read failed before any byte came
    size_t drained = 0;  // kAnswered
  };
  // Reads what is there; false when nothing came at all.
  bool read_available(Open& open);
  bool drain(Open& open);  // false when the connection is done
  static ReadyConnection ready_of(Open& open, bool timed_out);

  std::chrono::milliseconds read_limit_;
  size_t max_open_;
  std::vector<Open> open_;  // in order of acceptance
};

}  // namespace trellick
