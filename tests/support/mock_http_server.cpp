/*
 * Runs a loopback HTTP/1.1 server: one acceptor thread polls the listening socket and a wake pipe,
 * and starts one worker per connection that parses a single request, records it, asks the current
 * handler for a response and writes it before closing. Workers and test calls share one mutex over
 * the handler, recorded requests, open sockets and gate state, and one condition variable that
 * wakes both gate and timed waits. stop() sets stopping_, shuts open sockets, notifies, writes the
 * pipe and joins the acceptor before the workers.
 */
#include "support/mock_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/util/text.h"

namespace trellick::testing {
namespace {

// Spaces and tabs go from both ends, a carriage return only from the end.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// Codes not listed still go out, with the generic phrase "Status".
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Loops because send may write fewer bytes than asked; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE.
bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Binding port zero makes the kernel pick a free port; closing without listen leaves nothing
// listening there.
uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Scans in arrival order, so with duplicate names the first wins.
std::optional<std::string> MockRequest::header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

MockResponse MockResponse::json(int status, std::string body) {
  MockResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

MockResponse MockResponse::text(int status, std::string body, std::string content_type) {
  MockResponse r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

// getsockname reads back the port the kernel chose for port 0; the pipe exists before the acceptor
// starts because accept_loop polls its read end.
MockHttpServer::MockHttpServer(MockHandler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("mock server: socket failed");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("mock server: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) throw std::runtime_error("mock server: pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

MockHttpServer::~MockHttpServer() {
  stop();
}

std::string MockHttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void MockHttpServer::set_handler(MockHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<MockRequest> MockHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t MockHttpServer::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

// A repeated call returns at once once the acceptor was joined.
void MockHttpServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.exchange(true)) {
      if (!acceptor_.joinable()) return;
    }
    // Shutdown makes workers blocked in recv return zero, so they finish instead of waiting out
    // their receive timeout.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  // The byte makes the acceptor's poll return at once rather than after its one-second timeout.
  if (wake_fds_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fds_[1], &byte, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  // Workers are taken after the acceptor is joined, since only it adds them, and joined outside
  // the lock because each one's finish takes the mutex.
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  for (int& fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void MockHttpServer::open_gate() {
  std::lock_guard<std::mutex> lock(mutex_);
  gate_open_ = true;
  stop_cv_.notify_all();
}

// Example: count 3 with 2 already held opens on the third arrival in pass_gate.
void MockHttpServer::open_gate_when_held(size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_when_held_ = count;
  if (held_ >= count) gate_open_ = true;
  stop_cv_.notify_all();
}

// SIZE_MAX keeps an earlier threshold from reopening the gate.
void MockHttpServer::close_gate() {
  std::lock_guard<std::mutex> lock(mutex_);
  gate_open_ = false;
  open_when_held_ = SIZE_MAX;
}

// wait_for returns the predicate's last value; the trailing check turns a stop into false.
bool MockHttpServer::wait_until_held(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return stop_cv_.wait_for(lock, kGateLimit, [&] { return held_ >= count || stopping_.load(); }) &&
         !stopping_.load();
}

// The arrival counts itself first, so the nth waiter opens a threshold of n; after kGateLimit it
// goes on even with the gate closed.
bool MockHttpServer::pass_gate() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++held_;
  if (held_ >= open_when_held_) gate_open_ = true;
  stop_cv_.notify_all();
  stop_cv_.wait_for(lock, kGateLimit, [this] { return gate_open_ || stopping_.load(); });
  --held_;
  return !stopping_.load();
}

bool MockHttpServer::wait(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return !stopping_.load();
  std::unique_lock<std::mutex> lock(mutex_);
  stop_cv_.wait_for(lock, duration, [this] { return stopping_.load(); });
  return !stopping_.load();
}

// Timeouts, errors and pipe-only wakeups loop back to recheck stopping_; the pipe is never
// drained, so later polls return at once.
void MockHttpServer::accept_loop() {
  while (!stopping_.load()) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(p, 2, 1000) <= 0 || !(p[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Checked under the lock stop() uses, so no socket accepted after stop() began stays unshut.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.load()) {
      ::close(fd);
      break;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// The receive timeout bounds how long a stalled client keeps this worker.
void MockHttpServer::serve(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  // The descriptor leaves open_fds_ before it closes, under the lock, so stop() never shuts a
  // reused number.
  const auto finish = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  };

  std::string data;
  char buf[8192];
  size_t header_end = std::string::npos;
  // A closed or timed-out connection, or over 1 MiB without the blank line, drops the request
  // unrecorded.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || data.size() > (1u << 20)) return finish();
    data.append(buf, static_cast<size_t>(n));
  }

  MockRequest request;
  {
    const std::string head = data.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    // Example: "GET /a?b=1 HTTP/1.1" gives method GET, target /a?b=1, path /a, query b=1.
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return finish();
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(pos, end - pos);
      pos = end + 2;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      request.headers.emplace_back(to_lower_ascii(trim(line.substr(0, colon))),
                                   trim(line.substr(colon + 1)));
    }
  }
  size_t content_length = 0;
  // Body bytes that came with the headers are kept, and reading goes on until Content-Length bytes
  // are there.
  if (auto cl = request.header("content-length")) content_length = std::stoul(*cl);
  request.body = data.substr(header_end + 4);
  while (request.body.size() < content_length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return finish();
    request.body.append(buf, static_cast<size_t>(n));
  }

  // A failed exchange reloads seen, so concurrent workers only ever raise the maximum.
  const int now = in_flight_.fetch_add(1) + 1;
  int seen = max_in_flight_.load();
  while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
  }

  // Copied under the lock, called outside it, so handlers never block set_handler or each other.
  MockHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    handler = handler_;
  }
  MockResponse response = handler ? handler(request) : MockResponse::text(404, "no handler");
  // A held answer waits at the gate, then the delay; a stop during either answers nothing.
  const bool alive = (!response.held || pass_gate()) && wait(response.delay);
  // Counted out before the first byte goes back, so a client never sees an
  // answer while it is still counted as in flight.
  in_flight_.fetch_sub(1);
  if (!alive || response.drop) return finish();

  if (response.raw) {
    if (send_all(fd, *response.raw)) wait(response.hold);
    return finish();
  }
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    if (to_lower_ascii(name) == "content-length") has_length = true;
    head += name + ": " + value + "\r\n";
  }
  // A caller's own Content-Length header wins; otherwise content_length may announce, say, 100 for
  // a 10-byte body.
  if (!has_length) {
    head += "Content-Length: " +
            std::to_string(response.content_length.value_or(response.body.size())) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  // Example: body_held_after 4 with body "abcdef" sends the head and "abcd", waits at the gate,
  // then "ef".
  if (response.body_held_after) {
    const size_t early = std::min(*response.body_held_after, response.body.size());
    if (!send_all(fd, head + response.body.substr(0, early)) || !pass_gate()) return finish();
    send_all(fd, response.body.substr(early));
  } else if (!send_all(fd, head + response.body)) {
    return finish();
  }
  wait(response.hold);
  finish();
}

}  // namespace trellick::testing
