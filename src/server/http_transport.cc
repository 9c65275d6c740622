#include "server/http_transport.h"

// GCC 12 in C++20 mode needs <utility> ahead of Asio (Boost 1.74).
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <limits>
#include <list>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/app.h"

namespace vellomi::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// How long unread input is drained after the reply, so that closing does not
// reset the connection before the client has read the reply.
constexpr auto LINGER = std::chrono::seconds(5);
// With the descriptor table full, wait this long before accepting again.
constexpr auto ACCEPT_BACKOFF = std::chrono::milliseconds(50);
// Connections taken per turn of the loop, so a flood cannot starve the others.
constexpr int ACCEPTS_PER_TURN = 64;

// True when the request asks to keep its connection: HTTP/1.1 naming
// keep-alive among its Connection tokens, and not close. A 1.1 request that
// does not ask (a script, a test client reading to the end) keeps the
// close-after-reply of HTTP/1.0 that it has always had here.
template <class Request>
bool asks_to_keep(Request const& req) {
  if (req.version() != 11) return false;
  bool keep = false;
  auto [first, last] = req.equal_range(http::field::connection);
  for (auto it = first; it != last; ++it) {
    for (auto const& token : http::token_list(it->value())) {
      if (beast::iequals(token, "close")) return false;
      if (beast::iequals(token, "keep-alive")) keep = true;
    }
  }
  return keep;
}

// An RFC 7231 date; the names are fixed so the locale cannot change them.
std::string http_date() {
  static char const* const day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static char const* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day ymd(day);
  hh_mm_ss time(now - day);
  char text[40];
  std::snprintf(text, sizeof(text), "%s, %02u %s %04d %02d:%02d:%02d GMT", day_names[weekday(day).c_encoding()],
                unsigned(ymd.day()), month_names[unsigned(ymd.month()) - 1], int(ymd.year()),
                int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count()));
  return text;
}


class Connection;

}  // namespace

struct HttpTransport::Loop {
  Loop(std::shared_ptr<Handler const> h, ConnectionLimits limits)
      : handler(std::move(h)),
        max_connections(limits.max_connections),
        idle(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(limits.idle_seconds))),
        idle_header("timeout=" + std::to_string(static_cast<long long>(limits.idle_seconds))) {}

  void wait_accept();
  void accept_waiting();
  void adopt(tcp::socket socket);
  void drop_oldest();
  void stop();

  net::io_context io{1};
  tcp::acceptor acceptor{io};
  tcp protocol = tcp::v4();
  net::steady_timer backoff{io};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keep_running{io.get_executor()};
  std::shared_ptr<Handler const> handler;
  std::size_t max_connections;
  std::chrono::steady_clock::duration idle;
  std::string idle_header;  // the Keep-Alive header's value, so a client lets go first
  // Everything below is touched only on the loop's thread.
  std::size_t open = 0;
  std::size_t closing = 0;         // dropped, not yet ended
  std::list<Connection*> waiting;  // connections without a request in progress, oldest first
  bool stopping = false;
  // Declared after io: its threads end before the loop they post to.
  WorkPool pool{MAX_ROUTE_THREADS};
  std::thread thread;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Loop = HttpTransport::Loop;

  Connection(Loop& loop, tcp::socket socket) : loop_(loop), stream_(std::move(socket)) { ++loop_.open; }
  ~Connection() {
    unlist();
    --loop_.open;
    if (dropped_) --loop_.closing;
  }

  // Waits for a request: the first one, or the next on a kept connection.
  void start() {
    // A parser reads one message; each request gets a fresh one.
    parser_.emplace();
    parser_->header_limit(MAX_HEADER_BYTES);
    // The parser would refuse the whole request over a large Content-Length;
    // the handler decides instead, before any of it is read. (boost::none
    // would compare as exceeded in this Boost version.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    head_ = RequestHead{};
    keep_ = false;
    list();
    stream_.expires_after(loop_.idle);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  // Ends the connection now: its pending read ends, and with it the object.
  void drop() {
    unlist();
    if (!dropped_) ++loop_.closing;
    dropped_ = true;
    beast::error_code ec;
    stream_.socket().close(ec);
  }

 private:
  void list() {
    if (!listed_) position_ = loop_.waiting.insert(loop_.waiting.end(), this);
    listed_ = true;
  }
  void unlist() {
    if (listed_) loop_.waiting.erase(position_);
    listed_ = false;
  }

  void on_header(beast::error_code ec) {
    if (ec) {
      // Invalid HTTP gets the plain error reply; an overlong header, silence
      // or a vanished peer just end the connection.
      if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
          ec != http::error::header_limit && ec != http::error::end_of_stream &&
          ec != http::error::partial_message)
        write(Handler::plain_error(400));
      return;
    }
    auto const& req = parser_->get();
    keep_ = asks_to_keep(req);
    head_.method = std::string(req.method_string());
    head_.target = std::string(req.target());
    for (auto const& field : req) head_.headers.emplace_back(field.name_string(), field.value());

    Admission admission = loop_.handler->admit(head_);
    if (admission.refusal) return write(*admission.refusal);
    if (admission.body_bytes == 0 || parser_->is_done()) return dispatch(std::nullopt);
    stream_.expires_after(loop_.idle);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // A body that stops coming never reaches a route.
      if (ec == beast::error::timeout || ec == net::error::operation_aborted) return;
      if (ec || !self->parser_->is_done()) return self->dispatch(std::nullopt);
      self->dispatch(std::move(self->parser_->get().body()));
    });
  }

  // The route runs on the pool; the reply comes back to the loop. A route
  // that answers from memory runs here at once: two thread hops would cost
  // more than it does.
  void dispatch(std::optional<std::string> body) {
    unlist();
    std::optional<HttpReply> now;
    try {
      now = loop_.handler->answer_at_once(head_);
    } catch (...) {
      now = Handler::plain_error(500);
    }
    if (now) return write(std::move(*now));
    auto work = [self = shared_from_this(), body = std::move(body),
                 busy = net::make_work_guard(loop_.io)]() mutable {
      HttpReply reply;
      try {
        reply = self->loop_.handler->answer(self->head_, body);
      } catch (...) {
        reply = Handler::plain_error(500);
      }
      net::io_context& io = self->loop_.io;
      // The last owner goes back to the loop, where every connection ends.
      net::post(io, [self = std::move(self), reply = std::move(reply)]() mutable { self->write(std::move(reply)); });
    };
    if (!loop_.pool.submit(std::move(work))) write(Handler::plain_error(500));
  }

  void write(HttpReply reply) {
    // Kept only when the whole request has been read: an unread body would
    // be taken for the next request.
    bool const keep = keep_ && parser_ && parser_->is_done() && !loop_.stopping;
    res_ = {};
    res_.version(keep ? 11 : 10);
    res_.result(static_cast<unsigned>(reply.status));
    res_.set(http::field::server, APP_UA);
    res_.set(http::field::date, http_date());
    if (keep) {
      res_.set(http::field::connection, "keep-alive");
      res_.set(http::field::keep_alive, loop_.idle_header);
    }
    for (auto const& [name, value] : reply.headers) res_.set(name, value);
    res_.body() = std::move(reply.body);
    res_.content_length(res_.body().size());
    stream_.expires_after(loop_.idle);
    http::async_write(stream_, res_, [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
      if (ec) return;  // a page that went away is no failure of ours
      if (keep && !self->loop_.stopping) return self->start();
      beast::error_code ignored;
      if (!self->parser_->is_done() || self->stream_.socket().available(ignored) > 0) return self->linger();
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  // Drains unread input for a while, so that closing does not reset the
  // connection before the client has read the reply.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (loop_.stopping) return;
    list();
    stream_.expires_after(LINGER);
    drain();
  }
  void drain() {
    stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->drain();
    });
  }

  Loop& loop_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  RequestHead head_;
  std::list<Connection*>::iterator position_;
  bool listed_ = false;
  bool keep_ = false;  // this request asked to keep the connection
  bool dropped_ = false;
  char scratch_[16384];
};

}  // namespace

void HttpTransport::Loop::wait_accept() {
  if (platform::loop_accepts()) {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (stopping) return;
      if (ec) {
        // Out of descriptors (or a passing failure): free one, try again shortly.
        drop_oldest();
        backoff.expires_after(ACCEPT_BACKOFF);
        backoff.async_wait([this](beast::error_code e) {
          if (!e && !stopping) wait_accept();
        });
        return;
      }
      platform::keep_from_children(static_cast<platform::NativeSocket>(socket.native_handle()));
      adopt(std::move(socket));
      wait_accept();
    });
    return;
  }
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (!ec && !stopping) accept_waiting();
  });
}

void HttpTransport::Loop::adopt(tcp::socket socket) {
  if (open - closing >= max_connections) {
    drop_oldest();
    // Every one busy with a request: the newcomer waits for none of them.
    if (open - closing >= max_connections) return;
  }
  std::make_shared<Connection>(*this, std::move(socket))->start();
}

void HttpTransport::Loop::accept_waiting() {
  for (int i = 0; i < ACCEPTS_PER_TURN; ++i) {
    std::error_code err;
    platform::NativeSocket handle = platform::accept_connection(acceptor.native_handle(), err);
    if (handle == platform::NO_SOCKET) {
      if (!err) return wait_accept();
      // Out of descriptors (or another passing failure): free one, try again shortly.
      drop_oldest();
      backoff.expires_after(ACCEPT_BACKOFF);
      backoff.async_wait([this](beast::error_code ec) {
        if (!ec && !stopping) accept_waiting();
      });
      return;
    }
    tcp::socket socket(io);
    beast::error_code ec;
    socket.assign(protocol, static_cast<tcp::socket::native_handle_type>(handle), ec);
    if (ec) continue;
    adopt(std::move(socket));
  }
  // More may be waiting: come back after the others have had their turn.
  net::post(io, [this] {
    if (!stopping) accept_waiting();
  });
}

void HttpTransport::Loop::drop_oldest() {
  if (!waiting.empty()) waiting.front()->drop();
}

void HttpTransport::Loop::stop() {
  stopping = true;
  beast::error_code ec;
  acceptor.close(ec);
  backoff.cancel();
  while (!waiting.empty()) waiting.front()->drop();
  keep_running.reset();  // the loop ends once the requests in progress have
}

HttpTransport::HttpTransport(std::unique_ptr<platform::ListenSocket> listener,
                             std::shared_ptr<Handler const> handler, ConnectionLimits limits)
    : port_(listener->port()), loop_(std::make_unique<Loop>(std::move(handler), limits)) {
  loop_->protocol = listener->is_v6() ? tcp::v6() : tcp::v4();
  loop_->acceptor.assign(loop_->protocol, static_cast<tcp::acceptor::native_handle_type>(listener->release()));
  loop_->wait_accept();
  loop_->thread = std::thread([loop = loop_.get()] {
    for (;;) {
      try {
        loop->io.run();
        return;
      } catch (...) {
        // One broken connection never takes the server down.
      }
    }
  });
}

void HttpTransport::stop() {
  if (!loop_ || !loop_->thread.joinable()) return;
  net::post(loop_->io, [loop = loop_.get()] { loop->stop(); });
  loop_->thread.join();
}

HttpTransport::~HttpTransport() { stop(); }

}  // namespace vellomi::server
