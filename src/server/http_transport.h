#pragma once
// The HTTP/1.0 wire: one request, one reply, then the connection closes.
// One event-loop thread reads every connection and writes every reply; the
// handler runs on the work pool, so a slow route never holds the loop. The
// only place that knows the HTTP library (it compiles slowly).
#include <cstddef>
#include <memory>

#include "platform/listen_socket.h"
#include "server/handler.h"
#include "server/work_pool.h"

namespace vellomi::server {

// Open connections at most: past it, the one that has sent least recently
// (of those waiting for their request) is dropped for the newcomer, so a
// crowd of silent connections cannot lock the page out.
inline constexpr std::size_t MAX_CONNECTIONS = 256;
// Route work at most at once; more waits in order.
inline constexpr std::size_t MAX_ROUTE_THREADS = 32;

class HttpTransport {
 public:
  // Takes over the listening socket and serves it on a thread of its own.
  // Headers over MAX_HEADER_BYTES or a peer silent for IDLE_TIMEOUT_SECONDS
  // end a connection without a reply; a request that is not valid HTTP gets
  // the plain 400 reply.
  HttpTransport(std::unique_ptr<platform::ListenSocket> listener, std::shared_ptr<Handler const> handler,
                std::size_t max_connections = MAX_CONNECTIONS);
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
