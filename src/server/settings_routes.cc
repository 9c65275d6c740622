#include "server/settings_routes.h"

#include <mutex>
#include <string>

#include "engine/upkeep.h"
#include "jobs/options.h"
#include "settings/config.h"
#include "settings/notices.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::server {

namespace {

// The update check starts before the record is read, so the reply shows it.
RouteReply config_reply(settings::ConfigFile& config_file, settings::ScreenNotices& notices, Json tools) {
  Json config = config_file.public_record();
  return reply_ok({{"config", std::move(config)}, {"tools", std::move(tools)}, {"notices", notices.take()}});
}

// The tool status with `update` when it is at hand; the update check (only
// the first after start) starts in between, and the notices are taken only
// once the reply is sure to be given here.
std::optional<Json> tools_at_hand(engine::Upkeep& upkeep) {
  auto record = upkeep.tools().at_hand();
  if (!record) return std::nullopt;
  upkeep.check_update();
  return tools::with_update(upkeep.tools(), std::move(*record), upkeep.records());
}

}  // namespace

std::string ToolsReplyTexts::PartText::of(Json const& value) {
  std::lock_guard lock(mutex);
  if (!made || value != last) {
    text = dump_json(value);
    last = value;
    made = true;
  }
  return text;
}

RouteReply ToolsReplyTexts::reply(engine::Upkeep const& upkeep, Json const& tools,
                                  settings::ScreenNotices& notices) {
  std::string out = R"({"ok":true,"tools":)";
  out += tools_.of(tools);
  out += R"(,"maint":)";
  out += maint_.of(upkeep.records().maint_snapshot());
  out += R"(,"notices":)";
  auto pending = notices.take();
  out += pending.empty() ? std::string("[]") : dump_json(Json(pending));
  out += '}';
  return reply_bytes(std::move(out));
}

RouteReply route_config(engine::Upkeep& upkeep, settings::ConfigFile& config, settings::ScreenNotices& notices,
                        Json const&) {
  // Only starts the first check after start; the reply carries the last result.
  upkeep.check_update();
  return config_reply(config, notices, tools::tool_status_full(upkeep.tools(), upkeep.records()));
}

RouteReply route_tools(engine::Upkeep& upkeep, ToolsReplyTexts& texts, settings::ScreenNotices& notices,
                       Json const&) {
  upkeep.check_update();
  return texts.reply(upkeep, tools::tool_status_full(upkeep.tools(), upkeep.records()), notices);
}

std::optional<RouteReply> route_config_now(engine::Upkeep& upkeep, settings::ConfigFile& config,
                                           settings::ScreenNotices& notices, Json const&) {
  auto tools = tools_at_hand(upkeep);
  if (!tools) return std::nullopt;
  return config_reply(config, notices, std::move(*tools));
}

std::optional<RouteReply> route_tools_now(engine::Upkeep& upkeep, ToolsReplyTexts& texts,
                                          settings::ScreenNotices& notices, Json const&) {
  auto tools = tools_at_hand(upkeep);
  if (!tools) return std::nullopt;
  return texts.reply(upkeep, *tools, notices);
}

RouteReply route_save_config(settings::ConfigFile& config, Json const& body) {
  // A kept login yt-dlp could not use is refused before anything is saved.
  if (auto fault = jobs::login_settings_fault(body); !fault.empty()) return reply_error(fault, 400);
  try {
    config.save(body);
  } catch (settings::ConfigRefused const& refused) {
    return refused.reply();
  }
  return reply_ok({{"config", config.public_record()}});
}

}  // namespace vellomi::server
