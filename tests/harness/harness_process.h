/*
 * Runs the harness binary as a child process and speaks HTTP to it. HarnessProcess forks and execs
 * the binary with stdout and stderr on pipes, then reads the first stdout line to learn the port.
 * After that, request and invoke each open a fresh loopback connection; stop and wait_exit reap
 * the child, and the destructor kills any child still running. EventStream keeps one long-lived
 * connection to /events and splits what arrives into blank-line-separated events. Check
 * listening() before sending requests: the port stays 0 when the expected line never arrived.
 */
#pragma once
// Starts the built trellick-harness on a Codex home, waits for its
// "listening" line, and talks plain HTTP/1.1 to it over loopback.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace trellick::testing {

struct HttpResult {
  unsigned status = 0;
  std::string body;
  std::string content_type;
};

class HarnessProcess {
 public:
  explicit HarnessProcess(const std::filesystem::path& codex_home,
                          std::vector<std::string> extra_args = {}) {
    int out[2], err[2];
    // Close-on-exec keeps the pipe ends out of the executed binary; dup2 clears that flag on fds 1
    // and 2, so only stdout and stderr survive exec. If a pipe fails, the object stays with pid -1
    // and port 0.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {TRELLICK_HARNESS_BIN, "--codex-home", codex_home.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // execv needs mutable char* pointers; the strings in args outlive the call, and the list
      // ends with the required null pointer.
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, reads on these fds reach end of file once the child
    // exits.
    out_ = out[0];
    err_ = err[0];
    const std::string line = read_line(out_, std::chrono::seconds(20));
    const std::string prefix = "listening http://127.0.0.1:";
    if (line.rfind(prefix, 0) == 0)
      port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
    first_line_ = line;
  }

  ~HarnessProcess() {
    // Only a child not yet reaped by wait_exit is killed, so a stopped harness gets no second
    // signal and waitpid is never called on a reaped pid.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  bool listening() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  const std::string& first_line() const { return first_line_; }

  // Sends a signal and answers the exit status (-1 when it did not exit).
  int stop(int signal_number = SIGTERM) {
    ::kill(pid_, signal_number);
    return wait_exit();
  }
  // Waits for the exit; a harness still running after a minute (far more
  // than a busy machine needs) counts as not exiting.
  int wait_exit() {
    int status = 0;
    // 1200 polls of 50 ms make up the one-minute limit. A death by signal is reported as 128 plus
    // the signal number, so SIGKILL gives 137.
    for (int i = 0; i < 1200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(50 * 1000);
    }
    return -1;
  }
  // The fd is blocking: this reads until every writer has closed the pipe, so it belongs after
  // wait_exit, where it returns everything the child wrote.
  std::string read_stderr() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }

  // `headers` replace or add to the defaults (Host "127.0.0.1:<port>",
  // Content-Type application/json).
  HttpResult request(const std::string& method, const std::string& target,
                     const std::string& body = "",
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    // The 20-second receive limit makes a read from a server that never answers fail instead of
    // hanging the test.
    timeval timeout{20, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // 11 is HTTP/1.1 in Beast's version numbering.
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::content_type, "application/json");
    // set replaces a field of the same name, so a Host passed here overrides the default one.
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    // Writes Content-Length from the body, including 0 for an empty body.
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    boost::beast::error_code ec;
    http::read(socket, buffer, res, ec);
    HttpResult result;
    // A read error, including the receive timeout, leaves status 0 and an empty body.
    if (ec) return result;
    result.status = res.result_int();
    result.body = res.body();
    auto type = res.find(http::field::content_type);
    if (type != res.end()) result.content_type = std::string(type->value());
    return result;
  }

  HttpResult invoke(const std::string& command, const std::string& body = "{}") const {
    return request("POST", "/invoke/" + command, body);
  }

  // Reads one byte at a time, so nothing past the newline is taken from the pipe, and polls in 100
  // ms steps until the deadline. End of file, a read error or the deadline returns what was read
  // so far, without a newline.
  static std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(fd, &c, 1) != 1) break;
      if (c == '\n') break;
      line.push_back(c);
    }
    return line;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  uint16_t port_ = 0;
  bool exited_ = false;
  std::string first_line_;
};

// The harness's /events stream, read as the page's EventSource reads it.
class EventStream {
 public:
  explicit EventStream(uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    timeval timeout{20, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string get =
        "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(get), ec);
    // Subscribed once the stream says so: no event sent after this is lost.
    connected_ = !ec && read_until(": connected\n\n");
  }
  bool connected() const { return connected_; }

  // The data line of the next event named `name` (events of other names
  // before it are passed over), or nothing when the stream ends first.
  std::optional<std::string> next(const std::string& name) {
    // Example: next("registry-changed") matches a block that starts "event:
    // registry-changed\ndata: " and answers the rest of that block.
    const std::string head = "event: " + name + "\ndata: ";
    while (true) {
      if (!read_until("\n\n")) return std::nullopt;
      // Takes exactly one block, with its two newlines, off the front of the buffer, so the next
      // call starts at the following event.
      const size_t end = received_.find("\n\n");
      std::string block = received_.substr(0, end);
      received_.erase(0, end + 2);
      if (block.rfind(head, 0) == 0) return block.substr(head.size());
    }
  }

 private:
  bool read_until(const std::string& needle) {
    char buffer[4096];
    while (received_.find(needle) == std::string::npos) {
      boost::system::error_code ec;
      const size_t n = socket_.read_some(boost::asio::buffer(buffer), ec);
      if (ec) return false;
      received_.append(buffer, n);
    }
    // Drops the subscription marker and everything before it, response headers included, so the
    // first next() sees only real events.
    if (needle == ": connected\n\n") {
      received_.erase(0, received_.find(needle) + needle.size());
    }
    return true;
  }

  // Declared before socket_, so it is built first and destroyed last, outliving the socket that
  // uses it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  // Bytes read but not yet handed out; after a block is taken, it may still hold part of the next
  // event.
  std::string received_;
  bool connected_ = false;
};

}  // namespace trellick::testing
