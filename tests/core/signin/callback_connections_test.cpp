// The sign-in listener's open connections: each read on its own to the end
// of its request, each with its own limit, never more than the cap open,
// the one silent longest pushed out first, answered ones read away.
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

void send_text(const Pair& pair, const std::string& text) {
  ASSERT_EQ(::send(pair.peer.get(), text.data(), text.size(), 0),
            static_cast<ssize_t>(text.size()));
}

// A request is read until its head has ended, however many pieces it came
// in; at its limit, what came is the request.
TEST(CallbackConnections, ARequestIsReadToTheEndOfItsHeadOrItsLimit) {
  const Clock::time_point t0{};
  CallbackConnections connections(5000ms, 8);
  Pair slow = make_pair();
  Pair halting = make_pair();
  connections.add(std::move(slow.ours), t0);
  connections.add(std::move(halting.ours), t0);

  send_text(slow, "GE");
  send_text(halting, "GET /cancel HTTP/1.1\r\n");
  EXPECT_TRUE(poll_and_take(connections, t0 + 1s).empty());
  EXPECT_EQ(connections.silent(), 0u);
  send_text(slow, "T /auth/callback?code=c HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::vector<ReadyConnection> ready = poll_and_take(connections, t0 + 2s);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].read.kind, CallbackRead::Kind::kData);
  EXPECT_EQ(ready[0].read.bytes, "GET /auth/callback?code=c HTTP/1.1\r\nHost: localhost\r\n\r\n");

  ready = poll_and_take(connections, t0 + 5s);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].read.kind, CallbackRead::Kind::kData);
  EXPECT_EQ(ready[0].read.bytes, "GET /cancel HTTP/1.1\r\n");
  EXPECT_EQ(connections.waiting(), 0u);
}

// At the cap the connection silent longest goes; one that has sent bytes
// stays, also when they came after the last look; and while every open one
// is sending its request, no new one is taken.
TEST(CallbackConnections, AtTheCapTheOneSilentLongestGoesAndOnesThatSpokeStay) {
  const Clock::time_point t0{};
  CallbackConnections connections(5000ms, 3);
  std::vector<Pair> pairs;
  for (int i = 0; i < 7; ++i) pairs.push_back(make_pair());
  std::vector<int> fds;
  for (Pair& pair : pairs) fds.push_back(pair.ours.get());

  connections.add(std::move(pairs[0].ours), t0);  // speaks first
  connections.add(std::move(pairs[1].ours), t0);  // speaks after the look
  connections.add(std::move(pairs[2].ours), t0);  // stays silent
  send_text(pairs[0], "GET /auth/callback?code=c");
  EXPECT_TRUE(poll_and_take(connections, t0).empty());
  send_text(pairs[1], "GET /favicon.ico HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(connections.accepting());

  // The oldest silent one has its request in by now: it is given, not
  // pushed out, and there is room again.
  std::vector<ReadyConnection> ready = connections.add(std::move(pairs[3].ours), t0 + 1s);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].connection.get(), fds[1]);
  EXPECT_EQ(ready[0].read.bytes, "GET /favicon.ico HTTP/1.1\r\n\r\n");
  EXPECT_EQ(connections.waiting(), 3u);

  ready = connections.add(std::move(pairs[4].ours), t0 + 2s);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].connection.get(), fds[2]);
  EXPECT_EQ(ready[0].read.kind, CallbackRead::Kind::kTimedOut);
  ready = connections.add(std::move(pairs[5].ours), t0 + 2s);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].connection.get(), fds[3]);
  EXPECT_EQ(connections.waiting(), 3u);

  send_text(pairs[4], "GET /x");
  send_text(pairs[5], "GET /y");
  EXPECT_TRUE(poll_and_take(connections, t0 + 3s).empty());
  EXPECT_FALSE(connections.accepting());
  // The first one's request ends, and the next one may come in.
  send_text(pairs[0], "&state=s HTTP/1.1\r\n\r\n");
  ready = poll_and_take(connections, t0 + 3s);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].connection.get(), fds[0]);
  EXPECT_EQ(ready[0].read.bytes, "GET /auth/callback?code=c&state=s HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(connections.accepting());
  EXPECT_TRUE(connections.add(std::move(pairs[6].ours), t0 + 3s).empty());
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
