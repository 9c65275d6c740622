#pragma once
// The request and reply as the handler sees them, free of any HTTP library,
// so the guard, envelope and static files are tested without sockets.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellomi::server {

struct RequestHead {
  std::string method;  // as sent ("GET", "POST", anything else)
  std::string target;  // raw request target, never percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;

  // First header of that name (names compare without case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length, Server and Date come from the transport
  std::string body;
};

// Open connections at most: past it, the one that has sent least recently
// (of those waiting for their request) is dropped for the newcomer, so a
// crowd of silent connections cannot lock the page out.
inline constexpr std::size_t MAX_CONNECTIONS = 256;
// A peer silent this long loses its connection: a new one before its first
// request, a kept one between requests.
inline constexpr double IDLE_TIMEOUT_SECONDS = 30;

struct ConnectionLimits {
  std::size_t max_connections = MAX_CONNECTIONS;
  double idle_seconds = IDLE_TIMEOUT_SECONDS;
};

// Reads the request body announced by Content-Length; nullopt when reading
// fails. Called at most once, and only when the handler wants the body.
using BodyReader = std::function<std::optional<std::string>()>;
using RequestFn = std::function<HttpReply(RequestHead const&, BodyReader const&)>;

}  // namespace vellomi::server
