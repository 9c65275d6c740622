/*
 * Keeps routes by method and exact path and runs them, turning whatever a route throws into an
 * error reply. dispatch_at_once() answers only when no waiting is needed; after its nullopt,
 * dispatch() is the call that runs the route's full function or gives the 404.
 */
#include "server/route_table.h"

#include "core/errors.h"

namespace vellomi::server {

void RouteTable::add(std::string method, std::string path, RouteFn fn, Pace pace) {
  // Assigns the whole Route, so replacing a route also drops its earlier `now`.
  routes_[{std::move(method), std::move(path)}] = Route{std::move(fn), pace};
}

void RouteTable::add(std::string method, std::string path, RouteFn fn, NowFn now) {
  routes_[{std::move(method), std::move(path)}] = Route{std::move(fn), Pace::pool, std::move(now)};
}

std::optional<RouteReply> RouteTable::dispatch_at_once(std::string const& method, std::string const& path,
                                                       Json const& body) const {
  auto it = routes_.find({method, path});
  if (it == routes_.end()) return std::nullopt;
  if (it->second.pace == Pace::at_once) return dispatch(method, path, body);
  if (!it->second.now) return std::nullopt;
  // A nullopt passes through as it is, but a throw becomes a reply, so `fn` is not called for
  // after it.
  try {
    return it->second.now(body);
  } catch (...) {
    return reply_error(describe_current_failure());
  }
}

bool RouteTable::has(std::string const& method, std::string const& path) const {
  return routes_.count({method, path}) > 0;
}

RouteReply RouteTable::dispatch(std::string const& method, std::string const& path, Json const& body) const {
  auto it = routes_.find({method, path});
  if (it == routes_.end() || !it->second.fn) return reply_error("not found", 404);
  try {
    return it->second.fn(body);
  } catch (...) {
    // A failure inside a route never reaches the server core.
    return reply_error(describe_current_failure());
  }
}

}  // namespace vellomi::server
