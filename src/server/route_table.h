#pragma once
// The API core: (method, path, body record) → (status, reply record), with no
// HTTP in it. The HTTP layer only parses, guards, dispatches and serialises.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/route.h"

namespace vellomi::server {

class RouteTable {
 public:
  // How a route may run: on the pool of route threads, or at once on the
  // server's own thread, for a route that answers from memory without
  // waiting on anything (no process, no network, no disk).
  enum class Pace { pool, at_once };
  // The reply at once when it is at hand; nullopt when it would have to wait.
  using NowFn = std::function<std::optional<RouteReply>(Json const& body)>;
  // Registers (or replaces) the route of method and exact path.
  void add(std::string method, std::string path, RouteFn fn, Pace pace = Pace::pool);
  // A route that answers from memory unless its record is missing: `now` runs
  // on the server's own thread, and only when it gives nothing does `fn` run
  // on the pool.
  void add(std::string method, std::string path, RouteFn fn, NowFn now);
  // Runs the route. An unknown path answers 404 {"ok":false,"error":"not found"};
  // a failure inside the route answers 200 {"ok":false,"error":"{kind}: {message}"}.
  RouteReply dispatch(std::string const& method, std::string const& path, Json const& body) const;
  bool has(std::string const& method, std::string const& path) const;
  // The reply of a route that may run on the server's own thread, when it
  // gives one there (failures become the envelope as in dispatch); nullopt
  // for a pool route or one whose record is not at hand.
  std::optional<RouteReply> dispatch_at_once(std::string const& method, std::string const& path,
                                             Json const& body) const;

 private:
  struct Route {
    RouteFn fn;
    Pace pace = Pace::pool;
    NowFn now;
  };
  std::map<std::pair<std::string, std::string>, Route> routes_;
};

}  // namespace vellomi::server
