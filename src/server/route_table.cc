#include "server/route_table.h"

#include "core/errors.h"

namespace vellomi::server {

void RouteTable::add(std::string method, std::string path, RouteFn fn, Pace pace) {
  routes_[{std::move(method), std::move(path)}] = Route{std::move(fn), pace};
}

bool RouteTable::at_once(std::string const& method, std::string const& path) const {
  auto it = routes_.find({method, path});
  return it != routes_.end() && it->second.pace == Pace::at_once;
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
