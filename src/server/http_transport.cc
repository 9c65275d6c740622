#include "server/http_transport.h"

// GCC 12 in C++20 mode needs <utility> ahead of Asio (Boost 1.74).
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
// Made once a second per thread: every reply carries one.
std::string_view http_date() {
  static char const* const day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static char const* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  thread_local sys_seconds made{};
  thread_local char text[40] = "";
  thread_local std::size_t length = 0;
  auto now = floor<seconds>(system_clock::now());
  if (now == made && length > 0) return {text, length};
  auto day = floor<days>(now);
  year_month_day ymd(day);
  hh_mm_ss time(now - day);
  int n = std::snprintf(text, sizeof(text), "%s, %02u %s %04d %02d:%02d:%02d GMT",
                        day_names[weekday(day).c_encoding()], unsigned(ymd.day()),
                        month_names[unsigned(ymd.month()) - 1], int(ymd.year()), int(time.hours().count()),
                        int(time.minutes().count()), int(time.seconds().count()));
  length = n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(text) - 1) : 0;
  made = now;
  return {text, length};
}

// A header a route gave may not break the head it goes into.
bool fits_in_head(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// The status line and headers of a reply, in the order they always had:
// Server, Date, the connection's own, the route's, Content-Length.
void make_head(std::string& head, HttpReply const& reply, bool keep, std::string_view keep_alive) {
  head.clear();
  head += keep ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(reply.status);
  head += ' ';
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(reply.status)));
  head.append(reason.data(), reason.size());
  head += "\r\nServer: ";
  head += APP_UA;
  head += "\r\nDate: ";
  head += http_date();
  head += "\r\n";
  if (keep) {
    head += "Connection: keep-alive\r\nKeep-Alive: ";
    head += keep_alive;
    head += "\r\n";
  }
  for (auto const& [name, value] : reply.headers) {
    if (name.empty() || !fits_in_head(name) || !fits_in_head(value)) continue;
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "Content-Length: ";
  head += std::to_string(reply.body.size());
  head += "\r\n\r\n";
}

class Connection;

// Loop threads at most; a poll costs little, so a few keep up with many pages.
std::size_t loop_threads() {
  unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hardware, 1, 4);
}

}  // namespace

// Each loop thread runs an io_context of its own, and each connection lives on
// one of them (the one with the fewest at accept, the accepting one on a
// tie), so its handlers never run at once and stay on one thread. The counts
// and the waiting list are shared between all of them, behind `mutex`.
struct HttpTransport::Loop {
  Loop(std::shared_ptr<Handler const> h, ConnectionLimits limits)
      : contexts(make_contexts()),
        handler(std::move(h)),
        max_connections(limits.max_connections),
        idle(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(limits.idle_seconds))),
        idle_header("timeout=" + std::to_string(static_cast<long long>(limits.idle_seconds))) {}

  static std::vector<std::unique_ptr<net::io_context>> make_contexts() {
    std::vector<std::unique_ptr<net::io_context>> all;
    for (std::size_t i = 0; i < loop_threads(); ++i) all.push_back(std::make_unique<net::io_context>(1));
    return all;
  }
  void wait_accept();
  void accept_waiting();
  void adopt(tcp::socket socket, bool on_this_thread);
  // The connection dropped, if any; the caller lets go of it after the lock,
  // since its end takes the lock.
  std::shared_ptr<Connection> drop_oldest_locked();
  void stop();

  // Where a new connection goes: a lone client's stay on the accepting loop
  // with no hand-over to another thread, and more spread over all of them.
  // (Each loop waiting on the listening socket itself would wake every idle
  // one for each connection.)
  net::io_context& least_busy() {
    std::lock_guard lock(mutex);
    std::size_t best = 0;
    for (std::size_t i = 1; i < contexts.size(); ++i)
      if (live[i] < live[best]) best = i;
    return *contexts[best];
  }
  std::size_t open_locked() const { return std::accumulate(live.begin(), live.end(), std::size_t{0}); }
  std::size_t index_of(net::execution_context const& context) const {
    for (std::size_t i = 0; i < contexts.size(); ++i)
      if (contexts[i].get() == &context) return i;
    return 0;
  }

  using Guard = net::executor_work_guard<net::io_context::executor_type>;
  std::vector<std::unique_ptr<net::io_context>> contexts;  // the first one's thread also accepts
  std::vector<Guard> keep_running;
  tcp::acceptor acceptor{*contexts.at(0)};
  tcp protocol = tcp::v4();
  net::steady_timer backoff{*contexts.at(0)};
  std::shared_ptr<Handler const> handler;
  std::size_t max_connections;
  std::chrono::steady_clock::duration idle;
  std::string idle_header;  // the Keep-Alive header's value, so a client lets go first
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards the three below and each connection's listing
  std::vector<std::size_t> live = std::vector<std::size_t>(contexts.size());  // connections open, per loop
  std::size_t closing = 0;         // dropped, not yet ended
  std::list<Connection*> waiting;  // connections without a request in progress, oldest first
  // Declared after the contexts: its threads end before the loops they post to.
  WorkPool pool{MAX_ROUTE_THREADS};
  std::vector<std::thread> threads;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Loop = HttpTransport::Loop;

  // Counted in `live` by the caller, under the loop's mutex.
  Connection(Loop& loop, net::io_context& context, tcp::socket socket)
      : loop_(loop), context_(context), turn_(loop.index_of(context)), stream_(std::move(socket)) {}
  ~Connection() {
    std::lock_guard lock(loop_.mutex);
    unlist_locked();
    --loop_.live[turn_];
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
    head_.method.clear();
    head_.target.clear();
    head_.headers.clear();
    keep_ = false;
    if (!list()) return;
    stream_.expires_after(loop_.idle);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  // Called under the loop's mutex for a listed connection: it counts as
  // closing from now on, and its socket closes on its own strand (its
  // pending read ends, and with it the object).
  void drop_locked() {
    unlist_locked();
    if (dropped_) return;
    dropped_ = true;
    ++loop_.closing;
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->stream_.socket().close(ec);
    });
  }

  // A strong reference, when the object still lives (not yet in its end).
  std::shared_ptr<Connection> alive() { return weak_from_this().lock(); }

 private:
  // False once dropped: the connection only waits for its end.
  bool list() {
    std::lock_guard lock(loop_.mutex);
    // One that comes after the stop took the waiting list ends at once.
    if (dropped_ || loop_.stopping) return false;
    if (!listed_) position_ = loop_.waiting.insert(loop_.waiting.end(), this);
    listed_ = true;
    return true;
  }
  void unlist_locked() {
    if (listed_) loop_.waiting.erase(position_);
    listed_ = false;
  }
  // Takes the connection off the waiting list for its request; false when it
  // was dropped first (by a newcomer or the stop).
  bool claim() {
    std::lock_guard lock(loop_.mutex);
    unlist_locked();
    return !dropped_;
  }
  bool is_dropped() {
    std::lock_guard lock(loop_.mutex);
    return dropped_;
  }

  void on_header(beast::error_code ec) {
    if (ec) {
      // Invalid HTTP gets the plain error reply; an overlong header, silence
      // or a vanished peer just end the connection.
      if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
          ec != http::error::header_limit && ec != http::error::end_of_stream &&
          ec != http::error::partial_message && !is_dropped())
        write(Handler::plain_error(400));
      return;
    }
    auto const& req = parser_->get();
    keep_ = asks_to_keep(req);
    auto method = req.method_string();
    auto target = req.target();
    head_.method.assign(method.data(), method.size());
    head_.target.assign(target.data(), target.size());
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

  // The route runs on the pool; the reply comes back to the connection's
  // strand. A route that answers from memory runs here at once: two thread
  // hops would cost more than it does.
  void dispatch(std::optional<std::string> body) {
    if (!claim()) return;
    std::optional<HttpReply> now;
    try {
      now = loop_.handler->answer_at_once(head_);
    } catch (...) {
      now = Handler::plain_error(500);
    }
    if (now) return write(std::move(*now));
    auto work = [self = shared_from_this(), body = std::move(body),
                 busy = net::make_work_guard(context_)]() mutable {
      HttpReply reply;
      try {
        reply = self->loop_.handler->answer(self->head_, body);
      } catch (...) {
        reply = Handler::plain_error(500);
      }
      net::io_context& context = self->context_;
      // The last owner goes back to the loop, where every connection ends.
      net::post(context, [self = std::move(self), reply = std::move(reply)]() mutable { self->write(std::move(reply)); });
    };
    if (!loop_.pool.submit(std::move(work))) write(Handler::plain_error(500));
  }

  void write(HttpReply reply) {
    // Kept only when the whole request has been read: an unread body would
    // be taken for the next request.
    bool const keep = keep_ && parser_ && parser_->is_done() && !loop_.stopping;
    make_head(head_bytes_, reply, keep, loop_.idle_header);
    body_ = std::move(reply.body);
    // Most replies fit in the socket's buffer: sent at once, they need no
    // operation on the loop. A reply that closes holds its last bytes for the
    // close, so they and the end leave together.
    beast::error_code ec;
    std::size_t sent = stream_.socket().send(
        std::array<net::const_buffer, 2>{net::buffer(head_bytes_), net::buffer(body_)},
        keep ? 0 : platform::send_flag_before_close(), ec);
    if (ec && ec != net::error::would_block && ec != net::error::try_again) return;  // the page went away
    if (sent == head_bytes_.size() + body_.size()) return written(keep);
    // The rest waits for room, under the idle limit.
    std::array<net::const_buffer, 2> rest{net::buffer(head_bytes_), net::buffer(body_)};
    if (sent >= head_bytes_.size()) {
      rest[0] = net::const_buffer();
      rest[1] += sent - head_bytes_.size();
    } else {
      rest[0] += sent;
    }
    stream_.expires_after(loop_.idle);
    net::async_write(stream_, rest, [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
      if (ec) return;  // a page that went away is no failure of ours
      self->written(keep);
    });
  }

  void written(bool keep) {
    if (keep && !loop_.stopping) return start();
    beast::error_code ignored;
    if (!parser_->is_done() || stream_.socket().available(ignored) > 0) return linger();
    // Nothing unread, so the close ends the connection cleanly (no reset).
    stream_.socket().close(ignored);
  }

  // Drains unread input for a while, so that closing does not reset the
  // connection before the client has read the reply.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (loop_.stopping || !list()) return;
    stream_.expires_after(LINGER);
    drain();
  }
  void drain() {
    if (!scratch_) scratch_ = std::make_unique<char[]>(SCRATCH_BYTES);
    stream_.async_read_some(net::buffer(scratch_.get(), SCRATCH_BYTES),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->drain();
                            });
  }

  Loop& loop_;
  net::io_context& context_;  // the loop thread's own
  std::size_t const turn_;    // its place among the loops
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string head_bytes_;  // the reply being written: its head, then its body
  std::string body_;
  RequestHead head_;
  bool keep_ = false;  // this request asked to keep the connection
  // The three below are guarded by the loop's mutex.
  std::list<Connection*>::iterator position_;
  bool listed_ = false;
  bool dropped_ = false;
  // Only a lingering connection reads into it.
  static constexpr std::size_t SCRATCH_BYTES = 16384;
  std::unique_ptr<char[]> scratch_;
};

}  // namespace

void HttpTransport::Loop::wait_accept() {
  if (platform::loop_accepts()) {
    acceptor.async_accept(least_busy(), [this](beast::error_code ec, tcp::socket socket) {
      if (stopping) return;
      if (ec) {
        // Out of descriptors (or a passing failure): free one, try again shortly.
        std::shared_ptr<Connection> dropped;
        {
          std::lock_guard lock(mutex);
          dropped = drop_oldest_locked();
        }
        backoff.expires_after(ACCEPT_BACKOFF);
        backoff.async_wait([this](beast::error_code e) {
          if (!e && !stopping) wait_accept();
        });
        return;
      }
      platform::keep_from_children(static_cast<platform::NativeSocket>(socket.native_handle()));
      socket.non_blocking(true, ec);  // for the replies sent at once
      bool const here = &socket.get_executor().context() == contexts.front().get();
      adopt(std::move(socket), here);
      wait_accept();
    });
    return;
  }
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (!ec && !stopping) accept_waiting();
  });
}

void HttpTransport::Loop::adopt(tcp::socket socket, bool on_this_thread) {
  auto& context = static_cast<net::io_context&>(socket.get_executor().context());
  std::shared_ptr<Connection> dropped;  // let go of after the lock: its end takes it
  {
    std::lock_guard lock(mutex);
    if (open_locked() - closing >= max_connections) {
      dropped = drop_oldest_locked();
      // Every one busy with a request: the newcomer waits for none of them.
      if (open_locked() - closing >= max_connections) return;
    }
    ++live[index_of(context)];
  }
  auto connection = std::make_shared<Connection>(*this, context, std::move(socket));
  // Started on its own thread, like everything else it does.
  if (on_this_thread) return connection->start();
  net::post(context, [connection] { connection->start(); });
}

void HttpTransport::Loop::accept_waiting() {
  for (int i = 0; i < ACCEPTS_PER_TURN; ++i) {
    std::error_code err;
    platform::NativeSocket handle = platform::accept_connection(acceptor.native_handle(), err);
    if (handle == platform::NO_SOCKET) {
      if (!err) return wait_accept();
      // Out of descriptors (or another passing failure): free one, try again shortly.
      std::shared_ptr<Connection> dropped;
      {
        std::lock_guard lock(mutex);
        dropped = drop_oldest_locked();
      }
      backoff.expires_after(ACCEPT_BACKOFF);
      backoff.async_wait([this](beast::error_code ec) {
        if (!ec && !stopping) accept_waiting();
      });
      return;
    }
    net::io_context& context = least_busy();
    tcp::socket socket(context);
    beast::error_code ec;
    socket.assign(protocol, static_cast<tcp::socket::native_handle_type>(handle), ec);
    if (ec) continue;
    // Accepted non-blocking already; asio must know it for a reply sent at once.
    socket.non_blocking(true, ec);
    adopt(std::move(socket), &context == contexts.front().get());
  }
  // More may be waiting: come back after the others have had their turn.
  net::post(acceptor.get_executor(), [this] {
    if (!stopping) accept_waiting();
  });
}

std::shared_ptr<Connection> HttpTransport::Loop::drop_oldest_locked() {
  // One that is ending already (its last owner gone) cannot be dropped; the
  // next one is.
  for (Connection* c : waiting) {
    if (auto alive = c->alive()) {
      alive->drop_locked();
      return alive;
    }
  }
  return nullptr;
}

void HttpTransport::Loop::stop() {
  stopping = true;
  beast::error_code ec;
  acceptor.close(ec);
  backoff.cancel();
  std::vector<std::shared_ptr<Connection>> all;  // let go of after the lock
  {
    std::lock_guard lock(mutex);
    for (Connection* c : waiting)
      if (auto alive = c->alive()) all.push_back(std::move(alive));
    for (auto& c : all) c->drop_locked();
  }
  keep_running.clear();  // the loop ends once the requests in progress have
}

HttpTransport::HttpTransport(std::unique_ptr<platform::ListenSocket> listener,
                             std::shared_ptr<Handler const> handler, ConnectionLimits limits)
    : port_(listener->port()), loop_(std::make_unique<Loop>(std::move(handler), limits)) {
  loop_->protocol = listener->is_v6() ? tcp::v6() : tcp::v4();
  loop_->acceptor.assign(loop_->protocol, static_cast<tcp::acceptor::native_handle_type>(listener->release()));
  for (auto& context : loop_->contexts) loop_->keep_running.push_back(net::make_work_guard(*context));
  net::post(loop_->acceptor.get_executor(), [loop = loop_.get()] { loop->wait_accept(); });
  for (auto& context : loop_->contexts) {
    loop_->threads.emplace_back([context = context.get()] {
      for (;;) {
        try {
          context->run();
          return;
        } catch (...) {
          // One broken connection never takes the server down.
        }
      }
    });
  }
}

void HttpTransport::stop() {
  if (!loop_ || loop_->threads.empty()) return;
  net::post(loop_->acceptor.get_executor(), [loop = loop_.get()] { loop->stop(); });
  for (auto& t : loop_->threads) t.join();
  loop_->threads.clear();
}

HttpTransport::~HttpTransport() { stop(); }

}  // namespace vellomi::server
