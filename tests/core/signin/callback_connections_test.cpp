// The sign-in listener's open connections: each read on its own, each with
// its own limit, never more than the cap waiting, answered ones read away.
// The clock is the test's: every time is passed in, nothing waits for it.

#include "core/signin/callback_connections.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellick {
namespace {

using Clock = CallbackConnections::Clock;
using namespace std::chrono_literals;

// Both ends of a local stream connection: the listener's and the peer's.
struct Pair {
  UniqueFd ours;
  UniqueFd peer;
};
Pair make_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return Pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// One poll of everything open (nothing waited for), then take_ready.
std::vector<ReadyConnection> poll_and_take(CallbackConnections& connections,
                                           Clock::time_point now) {
  std::vector<pollfd> fds;
  connections.watch(fds);
  EXPECT_GE(::poll(fds.data(), fds.size(), 0), 0);
  return connections.take_ready(fds.data(), now);
}

std::string peer_reads(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) out.append(buffer, n);
  return out;
}

TEST(CallbackConnections, EachIsReadWhenItsBytesAreInAndTimesOutOnItsOwnLimit) {
  const Clock::time_point t0{};
  CallbackConnections connections(5000ms, 8);
  Pair silent = make_pair();
  Pair later = make_pair();
  Pair browser = make_pair();
  const int silent_fd = silent.ours.get(), later_fd = later.ours.get();
  connections.add(std::move(silent.ours), t0);
  connections.add(std::move(later.ours), t0 + 3s);
  connections.add(std::move(browser.ours), t0 + 3s);
  EXPECT_EQ(connections.next_timeout(t0 + 1s), 4000ms);

  // The last one sends its request: it is read at once, the silent ones wait.
  const std::string request = "GET /auth/callback?code=c HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(browser.peer.get(), request.data(), request.size(), 0),
            static_cast<ssize_t>(request.size()));
  std::vector<ReadyConnection> ready = poll_and_take(connections, t0 + 3s);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].read.kind, CallbackRead::Kind::kData);
  EXPECT_EQ(ready[0].read.bytes, request);
  EXPECT_EQ(connections.waiting(), 2u);

  // Each limit runs from its own acceptance.
  ready = poll_and_take(connections, t0 + 5s);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].connection.get(), silent_fd);
  EXPECT_EQ(ready[0].read.kind, CallbackRead::Kind::kTimedOut);
  EXPECT_TRUE(poll_and_take(connections, t0 + 7s).empty());
  ready = poll_and_take(connections, t0 + 8s);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].connection.get(), later_fd);
  EXPECT_EQ(connections.waiting(), 0u);
  EXPECT_EQ(connections.next_timeout(t0 + 8s), std::nullopt);

  // A peer that closes without a byte is read as nothing.
  Pair gone = make_pair();
  connections.add(std::move(gone.ours), t0);
  gone.peer = UniqueFd();
  ready = poll_and_take(connections, t0);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].read.kind, CallbackRead::Kind::kData);
  EXPECT_EQ(ready[0].read.bytes, "");
}

TEST(CallbackConnections, OneMoreThanTheCapCrowdsTheOldestOut) {
  const Clock::time_point t0{};
  CallbackConnections connections(5000ms, 2);
  std::vector<Pair> pairs;
  for (int i = 0; i < 3; ++i) pairs.push_back(make_pair());
  const int oldest = pairs[0].ours.get();
  for (Pair& pair : pairs) connections.add(std::move(pair.ours), t0);
  EXPECT_EQ(connections.next_timeout(t0), 0ms);
  std::vector<ReadyConnection> ready = poll_and_take(connections, t0);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].connection.get(), oldest);
  EXPECT_EQ(ready[0].read.kind, CallbackRead::Kind::kTimedOut);
  EXPECT_EQ(connections.waiting(), 2u);
}

TEST(CallbackConnections, AnAnsweredOneIsReadAwayUntilThePeerClosesOrItsMomentPassed) {
  const Clock::time_point t0{};
  CallbackConnections connections(5000ms, 8);
  Pair closes = make_pair();
  Pair lingers = make_pair();
  connections.answer(std::move(closes.ours), "HTTP/1.1 404 Not Found\r\n\r\n", t0);
  connections.answer(std::move(lingers.ours), "HTTP/1.1 400 Bad Request\r\n\r\n", t0);
  EXPECT_EQ(connections.waiting(), 0u);
  // The answer went out whole and the sending side is shut.
  EXPECT_EQ(peer_reads(closes.peer.get()), "HTTP/1.1 404 Not Found\r\n\r\n");
  char byte;
  EXPECT_EQ(::recv(closes.peer.get(), &byte, 1, 0), 0);
  // What the peer still sends is read away; its close ends the connection.
  ASSERT_EQ(::send(closes.peer.get(), "late body", 9, 0), 9);
  ASSERT_EQ(::send(lingers.peer.get(), "more", 4, 0), 4);
  EXPECT_TRUE(poll_and_take(connections, t0 + 10ms).empty());
  closes.peer = UniqueFd();
  EXPECT_TRUE(poll_and_take(connections, t0 + 20ms).empty());
  std::vector<pollfd> open;
  connections.watch(open);
  EXPECT_EQ(open.size(), 1u);  // the one that lingers
  EXPECT_TRUE(poll_and_take(connections, t0 + 1s).empty());
  open.clear();
  connections.watch(open);
  EXPECT_TRUE(open.empty());
  // Closed from our side now: the peer can send no more.
  EXPECT_EQ(peer_reads(lingers.peer.get()), "HTTP/1.1 400 Bad Request\r\n\r\n");
  EXPECT_EQ(::send(lingers.peer.get(), "x", 1, MSG_NOSIGNAL), -1);
}

}  // namespace
}  // namespace trellick
