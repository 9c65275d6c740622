#include "server/http_transport.h"

// GCC 12 in C++20 mode needs <utility> ahead of Asio (Boost 1.74).
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <system_error>

#include "core/app.h"
#include "platform/socket_io.h"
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

// Beast's synchronous stream over the platform's deadline socket.
class DeadlineStream {
 public:
  explicit DeadlineStream(int fd) : socket_(fd) { expires_after(IDLE); }

  void expires_after(Clock::duration d) { socket_.set_deadline(Clock::now() + d); }
  void shutdown_send() { socket_.shutdown_send(); }
  bool has_pending_input() const { return socket_.has_pending_input(); }

  template <class Buffers>
  std::size_t read_some(Buffers const& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b(*it);
      if (b.size() == 0) continue;
      std::error_code err;
      std::size_t n = socket_.read_some(b.data(), b.size(), err);
      if (err) ec = to_beast(err);
      else if (n == 0) ec = net::error::eof;
      return n;
    }
    return 0;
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
    // On the stack: a reply is written in a few calls, none worth an allocation.
    std::array<platform::SocketStream::Piece, 16> pieces;
    std::size_t count = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && count < pieces.size(); ++it) {
      net::const_buffer b(*it);
      if (b.size() != 0) pieces[count++] = {b.data(), b.size()};
    }
    std::error_code err;
    std::size_t n = socket_.write_some(std::span(pieces.data(), count), err);
    ec = err ? to_beast(err) : beast::error_code();
    return n;
  }
  template <class Buffers>
  std::size_t write_some(Buffers const& buffers) {
    beast::error_code ec;
    return or_throw(write_some(buffers, ec), ec);
  }

 private:
  static beast::error_code to_beast(std::error_code const& err) {
    if (err == std::errc::timed_out) return beast::error::timeout;
    return beast::error_code(err.value(), boost::system::system_category());
  }
  // The throwing form of a call that reported through ec.
  static std::size_t or_throw(std::size_t n, beast::error_code const& ec) {
    if (ec) BOOST_THROW_EXCEPTION(beast::system_error{ec});
    return n;
  }

  platform::SocketStream socket_;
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
