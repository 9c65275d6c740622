#include "server/settings_routes.h"

#include "engine/upkeep.h"
#include "settings/config.h"
#include "settings/notices.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::server {

namespace {

RouteReply config_reply(engine::Upkeep& upkeep, Json tools) {
  // Only starts the first check after start; the reply carries the last result.
  upkeep.check_update();
  Json config = settings::public_config();
  return reply_ok({{"config", std::move(config)},
                   {"tools", std::move(tools)},
                   {"notices", settings::take_screen_notices()}});
}

RouteReply tools_reply(engine::Upkeep& upkeep, Json tools) {
  upkeep.check_update();
  return reply_ok({{"tools", std::move(tools)},
                   {"maint", tools::maint_snapshot()},
                   {"notices", settings::take_screen_notices()}});
}

}  // namespace

RouteReply route_config(engine::Upkeep& upkeep, Json const&) {
  return config_reply(upkeep, tools::tool_status_full());
}

RouteReply route_tools(engine::Upkeep& upkeep, Json const&) {
  return tools_reply(upkeep, tools::tool_status_full());
}

// The notices are taken only once the reply is sure to be given here.
std::optional<RouteReply> route_config_now(engine::Upkeep& upkeep, Json const&) {
  auto tools = tools::tool_status_full_at_hand();
  if (!tools) return std::nullopt;
  return config_reply(upkeep, std::move(*tools));
}

std::optional<RouteReply> route_tools_now(engine::Upkeep& upkeep, Json const&) {
  auto tools = tools::tool_status_full_at_hand();
  if (!tools) return std::nullopt;
  return tools_reply(upkeep, std::move(*tools));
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
