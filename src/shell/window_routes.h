#pragma once
// The window and desktop routes as plain functions from the request record
// to the reply record.
#include "core/json.h"
#include "core/route.h"

namespace vellomi::shell {

// A size change from the request: missing or null is 0, a fraction is cut
// toward zero, a text must hold a whole number. Throws ValueError otherwise.
long long to_delta(Json const& body, char const* key);

RouteReply route_fit(Json const& body);   // POST /api/fit
RouteReply route_pick(Json const& body);  // POST /api/pick
RouteReply route_open(Json const& body);  // POST /api/open
RouteReply route_help(Json const& body);  // POST /api/help

}  // namespace vellomi::shell
