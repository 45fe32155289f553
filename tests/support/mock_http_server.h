#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests that stand in for outside
// services. Every connection carries one request and is closed after the
// answer. The handler runs on the connection's own thread, so held answers
// overlap and in_flight()/max_in_flight() show how many a client had open.
//
// Tests never wait for time: an answer that must not come yet is held at the
// server's gate (MockResponse::held) until the requests a test expects have
// arrived, until the test opens the gate, or until the server stops.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trellick::testing {

struct MockRequest {
  std::string method;
  std::string target;                                        // as sent: path and query
  std::string path;                                          // target before "?"
  std::string query;                                         // target after "?" (without it), or ""
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  // The first header of that (lower-case) name, or nothing.
  std::optional<std::string> header(const std::string& lower_name) const;
};

struct MockResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  std::string body;
  // Waits at the gate before anything is sent (the request was already read):
  // a service that does not answer while the gate is closed.
  bool held = false;
  // When set, the status line, the headers and this many body bytes go out
  // at once, and the rest of the body waits at the gate: a body that stalls.
  std::optional<size_t> body_held_after;
  // Waited before anything is sent: a service's latency, for benchmarks
  // only (a test that waits for time fails by chance on a busy machine).
  std::chrono::milliseconds delay{0};
  // Content-Length to announce instead of the real size (to cut a body short).
  std::optional<size_t> content_length;
  // When set, these bytes are written instead of a built response.
  std::optional<std::string> raw;
  // Waited after everything was written, before the connection is closed
  // (so an answer can stall midway, its headers unfinished).
  std::chrono::milliseconds hold{0};
  // Close the connection without answering at all.
  bool drop = false;

  static MockResponse json(int status, std::string body);
  static MockResponse text(int status, std::string body, std::string content_type = "text/plain");
};

using MockHandler = std::function<MockResponse(const MockRequest&)>;

// A loopback port that nobody listens on (bound once, then released).
uint16_t closed_loopback_port();

class MockHttpServer {
 public:
  explicit MockHttpServer(MockHandler handler);
  ~MockHttpServer();  // stops: pending delays end at once, threads are joined
  MockHttpServer(const MockHttpServer&) = delete;
  MockHttpServer& operator=(const MockHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  void set_handler(MockHandler handler);

  // Requests whose handler ran, in arrival order.
  std::vector<MockRequest> requests() const;
  size_t request_count() const;
  // Requests being answered right now, and the most ever at once.
  int in_flight() const { return in_flight_.load(); }
  int max_in_flight() const { return max_in_flight_.load(); }

  // The gate that held answers and held bodies wait at. It starts closed and
  // opens when open_gate() is called, when `count` answers wait at it at once
  // after open_gate_when_held(count), or when the server stops; close_gate()
  // closes it again for later arrivals. A gate still closed kGateLimit after
  // an answer began to wait lets that answer go, so that code which never
  // sends the requests a test waits for fails the test instead of hanging it.
  static constexpr std::chrono::seconds kGateLimit{120};
  void open_gate();
  void open_gate_when_held(size_t count);
  void close_gate();
  // Waits until `count` answers wait at the gate at once: true, or false
  // when the server stops or kGateLimit passes first.
  bool wait_until_held(size_t count);

  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  // Waits for `duration` or until stop(); false when stopped.
  bool wait(std::chrono::milliseconds duration);
  // Waits at the gate; false when the server stopped meanwhile.
  bool pass_gate();

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  MockHandler handler_;
  std::vector<MockRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  bool gate_open_ = false;
  size_t open_when_held_ = SIZE_MAX;
  size_t held_ = 0;  // answers waiting at the gate now

  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

}  // namespace trellick::testing
