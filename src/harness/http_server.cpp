#include "harness/http_server.h"

#include <chrono>
#include <deque>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

namespace trellick::harness {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kIoDeadline = std::chrono::seconds(30);
// A body over 16 MiB fails the read, which closes the connection.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

// Written raw to the socket so that raw event blocks can follow it; the ": connected" line is an
// event-stream comment.
constexpr const char* kEventStreamHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-store\r\n"
    "Connection: close\r\n"
    "\r\n"
    ": connected\n\n";

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Harness& harness, EventHub& events, uint16_t port)
      : stream_(std::move(socket)), harness_(harness), events_(events), port_(port) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    // A fresh parser is made for each request, since a Beast parser handles one message only.
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    stream_.expires_after(kIoDeadline);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      close();
      return;
    }
    Request request = parser_->release();
    if (!is_own_request(request, port_)) {
      // A refused request is never dispatched; the 403 has keep-alive off, so need_eof makes the
      // write end in close.
      write(refusal_for_foreign_request(request, port_));
      return;
    }
    if (is_event_stream_request(request)) {
      start_event_stream();
      return;
    }
    auto executor = stream_.get_executor();
    // respond may run on a dispatcher thread, so the response is posted back to this session's
    // strand before it is written.
    handle_request(harness_, request, [self = shared_from_this(), executor](Response response) {
      net::post(executor, [self, response = std::move(response)]() mutable {
        self->write(std::move(response));
      });
    });
  }

  void write(Response response) {
    // Held in a member shared_ptr so the message outlives async_write; the completion handler also
    // reads need_eof from it.
    response_ = std::make_shared<Response>(std::move(response));
    stream_.expires_after(kIoDeadline);
    http::async_write(stream_, *response_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->close();
                        if (self->response_->need_eof()) return self->close();
                        self->read();
                      });
  }

  void start_event_stream() {
    // A stream may stay quiet for any length of time, so the 30-second deadline is lifted.
    stream_.expires_never();
    std::weak_ptr<Session> weak = shared_from_this();
    auto executor = stream_.get_executor();
    // The listener holds only a weak_ptr, so the hub never keeps a finished session alive; each
    // block is posted onto the session's strand.
    subscription_ = events_.subscribe([weak, executor](const std::string& block) {
      if (auto self = weak.lock()) {
        net::post(executor, [self, block] { self->send_event(block); });
      }
    });
    send_event(kEventStreamHead);
    watch_for_close();
  }

  // The client never sends anything on an event stream; a read ending means
  // it went away.
  void watch_for_close() {
    stream_.socket().async_read_some(net::buffer(discard_),
                                     [self = shared_from_this()](beast::error_code ec, size_t) {
                                       if (ec) return self->close();
                                       self->watch_for_close();
                                     });
  }

  void send_event(std::string block) {
    outbox_.push_back(std::move(block));
    // Only the push that finds the queue empty starts pump, so at most one write is in flight and
    // blocks leave in order.
    if (outbox_.size() == 1) pump();
  }

  void pump() {
    if (outbox_.empty() || closed_) return;
    // The front string stays in place until its write completes, because pushing to the back of a
    // deque leaves references to its elements valid.
    net::async_write(stream_.socket(), net::buffer(outbox_.front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->close();
                       self->outbox_.pop_front();
                       self->pump();
                     });
  }

  void close() {
    // closed_ makes close run only once, and pump checks it so nothing more is written afterwards.
    if (closed_) return;
    closed_ = true;
    if (subscription_) events_.unsubscribe(*subscription_);
    subscription_.reset();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  Harness& harness_;
  EventHub& events_;
  const uint16_t port_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  std::optional<uint64_t> subscription_;
  std::deque<std::string> outbox_;
  char discard_[256];
  bool closed_ = false;
};

}  // namespace

HttpServer::HttpServer(Harness& harness, EventHub& events)
    : harness_(harness), events_(events), acceptor_(io_) {}

HttpServer::~HttpServer() {
  stop();
}

Result<uint16_t> HttpServer::start(uint16_t port, int threads) {
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    return make_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  // The port actually bound, which differs from port when port is 0; sessions compare the Host
  // against it, so it is stored before any accept.
  const uint16_t bound = acceptor_.local_endpoint().port();
  port_ = bound;
  accept();
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  return bound;
}

void HttpServer::stop() {
  io_.stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  // The event streams' listeners hold executors of io_; they must go before it.
  events_.unsubscribe_all();
}

void HttpServer::accept() {
  acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Session>(std::move(socket), harness_, events_, port_)->start();
    // The next accept is queued whatever happened to this one, for as long as the acceptor is
    // open.
    if (acceptor_.is_open()) accept();
  });
}

}  // namespace trellick::harness
