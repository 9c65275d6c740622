#pragma once
// The index of API routes. Only the routes whose subsystem is built are
// registered; any other path answers as an unknown one (404 "not found").
#include "server/route_table.h"

namespace vellomi::server {

RouteTable default_routes();

}  // namespace vellomi::server
