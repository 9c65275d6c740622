#include "server/settings_routes.h"

#include "engine/upkeep.h"
#include "settings/config.h"
#include "settings/notices.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::server {

RouteReply route_config(engine::Upkeep& upkeep, Json const&) {
  // Only starts the first check after start; the reply carries the last result.
  upkeep.check_update();
  Json config = settings::public_config();
  return reply_ok({{"config", std::move(config)},
                   {"tools", tools::tool_status_full()},
                   {"notices", settings::take_screen_notices()}});
}

RouteReply route_tools(engine::Upkeep& upkeep, Json const&) {
  upkeep.check_update();
  Json tools = tools::tool_status_full();
  return reply_ok({{"tools", std::move(tools)},
                   {"maint", tools::maint_snapshot()},
                   {"notices", settings::take_screen_notices()}});
}

RouteReply route_save_config(Json const& body) {
  try {
    settings::save_config(body);
  } catch (settings::ConfigRefused const& refused) {
    return refused.reply();
  }
  return reply_ok({{"config", settings::public_config()}});
}

}  // namespace vellomi::server
