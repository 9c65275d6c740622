#include "server/http_transport.h"

// GCC 12 in C++20 mode needs <utility> ahead of Asio (Boost 1.74).
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/app.h"
#include "server/handler.h"

namespace vellomi::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto IDLE = std::chrono::seconds(static_cast<int>(IDLE_TIMEOUT_SECONDS));
// How long unread input is drained after the reply, so that closing does not
// reset the connection before the client has read the reply.
constexpr auto LINGER = std::chrono::seconds(5);

// An RFC 7231 date; the names are fixed so the locale cannot change them.
std::string http_date() {
  static char const* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static char const* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[40];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// A blocking stream over a non-blocking socket whose every read and write
// gives up at a deadline. One thread serves one connection, so plain poll()
// does what an event loop would, without one per connection.
class DeadlineStream {
 public:
  explicit DeadlineStream(int fd) : fd_(fd) {}
  ~DeadlineStream() { ::close(fd_); }
  DeadlineStream(DeadlineStream const&) = delete;
  DeadlineStream& operator=(DeadlineStream const&) = delete;

  void expires_at(Clock::time_point when) { deadline_ = when; }
  void expires_after(Clock::duration d) { deadline_ = Clock::now() + d; }
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
  bool has_pending_input() const {
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  template <class Buffers>
  std::size_t read_some(Buffers const& buffers, beast::error_code& ec) {
    net::mutable_buffer b = first_buffer<net::mutable_buffer>(buffers);
    ec = {};
    if (b.size() == 0) return 0;
    for (;;) {
      ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (!wait_or_fail(POLLIN, ec)) return 0;
    }
  }
  template <class Buffers>
  std::size_t read_some(Buffers const& buffers) {
    beast::error_code ec;
    return or_throw(read_some(buffers, ec), ec);
  }

  // Gathers the pieces into one send: the reply's head and body leave as one
  // segment instead of waking the peer once per piece.
  template <class Buffers>
  std::size_t write_some(Buffers const& buffers, beast::error_code& ec) {
    iovec iov[16];
    int count = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && count < 16; ++it) {
      net::const_buffer b(*it);
      if (b.size() == 0) continue;
      iov[count].iov_base = const_cast<void*>(b.data());
      iov[count].iov_len = b.size();
      ++count;
    }
    ec = {};
    if (count == 0) return 0;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (!wait_or_fail(POLLOUT, ec)) return 0;
    }
  }
  template <class Buffers>
  std::size_t write_some(Buffers const& buffers) {
    beast::error_code ec;
    return or_throw(write_some(buffers, ec), ec);
  }

 private:
  // The throwing form of a call that reported through ec.
  static std::size_t or_throw(std::size_t n, beast::error_code const& ec) {
    if (ec) BOOST_THROW_EXCEPTION(beast::system_error{ec});
    return n;
  }

  template <class Buffer, class Buffers>
  static Buffer first_buffer(Buffers const& buffers) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return Buffer();
  }

  // After EAGAIN: true once the socket is ready again; false with ec set on
  // a failure or when the deadline has passed.
  bool wait_or_fail(short events, beast::error_code& ec) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = beast::error_code(errno, boost::system::system_category());
      return false;
    }
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) {
        ec = beast::error::timeout;
        return false;
      }
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) {
        ec = beast::error_code(errno, boost::system::system_category());
        return false;
      }
    }
  }

  int fd_;
  Clock::time_point deadline_ = Clock::now() + IDLE;
};

// Thrown through the handler when the body stops coming: such a request
// never reaches a route.
struct PeerSilent {};

class Connection {
 public:
  explicit Connection(int fd) : stream_(fd) {
    parser_.header_limit(MAX_HEADER_BYTES);
    // The parser would refuse the whole request over a large Content-Length;
    // the handler instead decides not to read such a body. (boost::none
    // would compare as exceeded in this Boost version.)
    parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  void serve(RequestFn const& handle) {
    beast::error_code ec;
    stream_.expires_after(IDLE);
    http::read_header(stream_, buffer_, parser_, ec);
    if (ec) {
      // Invalid HTTP gets the plain error reply; an overlong header, silence
      // or a vanished peer just end the connection.
      if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
          ec != http::error::header_limit && ec != http::error::end_of_stream &&
          ec != http::error::partial_message) {
        write(Handler::plain_error(400));
        linger();
      }
      return;
    }

    auto const& req = parser_.get();
    RequestHead head;
    head.method = std::string(req.method_string());
    head.target = std::string(req.target());
    for (auto const& field : req) head.headers.emplace_back(field.name_string(), field.value());

    BodyReader read_body = [this]() -> std::optional<std::string> {
      if (parser_.chunked() || !parser_.content_length() || *parser_.content_length() > MAX_BODY_BYTES)
        return std::nullopt;
      beast::error_code body_ec;
      stream_.expires_after(IDLE);
      http::read(stream_, buffer_, parser_, body_ec);
      if (body_ec == beast::error::timeout) throw PeerSilent{};
      if (body_ec || !parser_.is_done()) return std::nullopt;
      return std::move(parser_.get().body());
    };

    HttpReply reply;
    try {
      reply = handle(head, read_body);
    } catch (PeerSilent const&) {
      return;
    } catch (...) {
      reply = Handler::plain_error(500);
    }
    write(reply);
    if (!parser_.is_done() || stream_.has_pending_input()) linger();
  }

 private:
  void write(HttpReply const& reply) {
    http::response<http::string_body> res;
    res.version(10);
    res.result(static_cast<unsigned>(reply.status));
    res.set(http::field::server, APP_UA);
    res.set(http::field::date, http_date());
    for (auto const& [name, value] : reply.headers) res.set(name, value);
    res.body() = reply.body;
    res.content_length(reply.body.size());
    beast::error_code ec;
    stream_.expires_after(IDLE);
    http::write(stream_, res, ec);  // a page that went away is no failure of ours
  }

  void linger() {
    stream_.shutdown_send();
    stream_.expires_after(LINGER);
    char scratch[16384];
    beast::error_code ec;
    while (!ec) stream_.read_some(net::buffer(scratch), ec);
  }

  DeadlineStream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
};

}  // namespace

void serve_connection(int fd, RequestFn const& handle) {
  try {
    Connection conn(fd);
    conn.serve(handle);
  } catch (...) {
    // One broken connection never takes the server down.
  }
}

}  // namespace vellomi::server
