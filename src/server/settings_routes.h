#pragma once
// The settings and tool routes.
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/route.h"

namespace vellomi::engine {
class Upkeep;
}
namespace vellomi::settings {
class ConfigFile;
class ScreenNotices;
}

namespace vellomi::server {

// The texts of the tool status reply's parts (the tool status and MAINT),
// each kept until its part changes: the screen polls the reply every few
// seconds. One per program context; any thread.
class ToolsReplyTexts {
 public:
  // ok, tools, maint (a consistent copy of MAINT), notices.
  RouteReply reply(engine::Upkeep const& upkeep, Json const& tools, settings::ScreenNotices& notices);

 private:
  struct PartText {
    std::string of(Json const& value);
    std::mutex mutex;
    bool made = false;
    Json last;
    std::string text;
  };
  PartText tools_, maint_;
};

// GET /api/config → ok, config (the file's public record), tools (full tool status),
// notices (the screen notices not yet shown, each given out once).
// Both GET routes first start the engine update check if none has run yet.
RouteReply route_config(engine::Upkeep& upkeep, settings::ConfigFile& config, settings::ScreenNotices& notices,
                        Json const& body);
// GET /api/tools → ok, tools (full tool status), maint (a consistent copy of
// MAINT), notices (as above).
RouteReply route_tools(engine::Upkeep& upkeep, ToolsReplyTexts& texts, settings::ScreenNotices& notices,
                       Json const& body);
// The same two on the server's own thread: the reply when the tool status is
// at hand (tools::ToolCache::at_hand), nullopt when it would mean waiting
// for a version query (then the route above runs on a route thread).
std::optional<RouteReply> route_config_now(engine::Upkeep& upkeep, settings::ConfigFile& config,
                                           settings::ScreenNotices& notices, Json const& body);
std::optional<RouteReply> route_tools_now(engine::Upkeep& upkeep, ToolsReplyTexts& texts,
                                          settings::ScreenNotices& notices, Json const& body);
// POST /api/config: saves the patch, then answers ok and the config read back from the file.
RouteReply route_save_config(settings::ConfigFile& config, Json const& body);

}  // namespace vellomi::server
