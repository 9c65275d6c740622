#include "server/route_table.h"

#include "core/errors.h"

namespace vellomi::server {

void RouteTable::add(std::string method, std::string path, RouteFn fn) {
  routes_[{std::move(method), std::move(path)}] = std::move(fn);
}

bool RouteTable::has(std::string const& method, std::string const& path) const {
  return routes_.count({method, path}) > 0;
}

RouteReply RouteTable::dispatch(std::string const& method, std::string const& path, Json const& body) const {
  auto it = routes_.find({method, path});
  if (it == routes_.end() || !it->second) return reply_error("not found", 404);
  try {
    return it->second(body);
  } catch (...) {
    // A failure inside a route never reaches the server core.
    return reply_error(describe_current_failure());
  }
}

}  // namespace vellomi::server
