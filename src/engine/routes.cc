/*
 * Turns each engine upkeep request into one call on Upkeep and answers reply_ok() as soon as that
 * call returns. The request body is ignored and the reply carries no result of the task. The
 * update check passes true, so a result already stored does not stop it.
 */
#include "engine/routes.h"

#include "engine/upkeep.h"

namespace vellomi::engine {

RouteReply route_check_update(Upkeep& upkeep, Json const&) {
  upkeep.check_update(true);
  return reply_ok();
}

RouteReply route_update_engine(Upkeep& upkeep, Json const&) {
  upkeep.update_engine();
  return reply_ok();
}

RouteReply route_install_ffmpeg(Upkeep& upkeep, Json const&) {
  upkeep.install_ffmpeg();
  return reply_ok();
}

RouteReply route_install_ytdlp(Upkeep& upkeep, Json const&) {
  upkeep.install_ytdlp();
  return reply_ok();
}

}  // namespace vellomi::engine

namespace vellomi::engine {

RouteReply route_install_js_runtime(Upkeep& upkeep, Json const&) {
  upkeep.install_js_runtime();
  return reply_ok();
}

}  // namespace vellomi::engine

namespace vellomi::engine {

RouteReply route_prepare_tools(Upkeep& upkeep, Json const&) {
  upkeep.prepare_tools();
  return reply_ok();
}

}  // namespace vellomi::engine
