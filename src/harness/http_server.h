#pragma once
// The harness's loopback HTTP server: binds 127.0.0.1 only, puts a deadline
// on every request read and write, refuses requests not addressed to it
// (is_own_request), hands the rest to handle_request and keeps GET /events
// connections open as server-sent event streams.

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/util/result.h"
#include "harness/harness_routes.h"

namespace trellick::harness {

class HttpServer {
 public:
  HttpServer(Harness& harness, EventHub& events);
  ~HttpServer();

  // Binds 127.0.0.1:port (0 picks a free port) and starts serving on
  // `threads` threads. Answers the bound port.
  Result<uint16_t> start(uint16_t port, int threads);
  // Stops serving and joins the threads. Open connections are dropped and
  // their event subscriptions end.
  void stop();

 private:
  void accept();

  Harness& harness_;
  EventHub& events_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;  // the bound port; requests must name it in Host
  std::vector<std::thread> threads_;
};

}  // namespace trellick::harness
