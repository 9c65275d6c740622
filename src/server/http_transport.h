#pragma once
// The HTTP wire. A request that asks to keep its connection (HTTP/1.1 with
// "Connection: keep-alive", as the page's fetch sends) gets an HTTP/1.1 reply
// and the connection waits for the next request; any other gets an HTTP/1.0
// reply and the connection closes after it. A few event-loop threads read
// the connections and write the replies, each connection on one of them at a
// time; the handler runs on the work pool, so a slow route never holds the
// loop, unless its reply is at hand in memory. The only place that knows the
// HTTP library (it compiles slowly).
#include <cstddef>
#include <memory>

#include "platform/listen_socket.h"
#include "server/handler.h"
#include "server/work_pool.h"

namespace vellomi::server {

// Route work at most at once; more waits in order.
inline constexpr std::size_t MAX_ROUTE_THREADS = 32;

class HttpTransport {
 public:
  // Takes over the listening socket and serves it on threads of its own.
  // Headers over MAX_HEADER_BYTES or a peer silent for limits.idle_seconds
  // end a connection without a reply; a request that is not valid HTTP gets
  // the plain 400 reply. Kept connections count against
  // limits.max_connections like any other waiting one.
  HttpTransport(std::unique_ptr<platform::ListenSocket> listener, std::shared_ptr<Handler const> handler,
                ConnectionLimits limits = {});
  // Stops accepting (the port is free at once), drops the connections that
  // wait for a request, lets the requests in progress end and joins every
  // thread. Safe to call more than once.
  void stop();
  ~HttpTransport();
  HttpTransport(HttpTransport const&) = delete;
  HttpTransport& operator=(HttpTransport const&) = delete;

  int port() const { return port_; }

  struct Loop;

 private:
  int port_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace vellomi::server
