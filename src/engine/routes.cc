#include "engine/routes.h"

#include "engine/maintenance.h"
#include "engine/update_check.h"

namespace vellomi::engine {

RouteReply route_check_update(Json const&) {
  check_engine_update(true);
  return reply_ok();
}

RouteReply route_update_engine(Json const&) {
  update_engine();
  return reply_ok();
}

RouteReply route_install_ffmpeg(Json const&) {
  install_ffmpeg();
  return reply_ok();
}

}  // namespace vellomi::engine
