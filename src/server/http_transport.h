#pragma once
// The HTTP/1.0 wire: one request, one reply, then the connection closes.
// The only place that knows the HTTP library (it compiles slowly).
#include "server/http_types.h"

namespace vellomi::server {

// Reads one request from a connected non-blocking socket, answers it through handle and
// closes the socket. Headers over MAX_HEADER_BYTES or a peer silent for
// IDLE_TIMEOUT_SECONDS end the connection without a reply; a request that is
// not valid HTTP gets the plain 400 reply. Never throws.
void serve_connection(int fd, RequestFn const& handle);

}  // namespace vellomi::server
