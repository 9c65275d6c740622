#include "engine/routes.h"

#include "engine/update_check.h"

namespace vellomi::engine {

RouteReply route_check_update(Json const&) {
  check_engine_update(true);
  return reply_ok();
}

}  // namespace vellomi::engine
