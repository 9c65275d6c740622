#include "server/program_context.h"

#include "engine/routes.h"
#include "jobs/routes.h"
#include "server/settings_routes.h"
#include "server/video_info.h"
#include "settings/config.h"

namespace vellomi::server {
namespace {

int configured_slots() {
  Json config = settings::load_config();
  Json value = config.is_object() && config.contains("concurrency") ? config["concurrency"] : Json(2);
  return jobs::concurrency_slots(value);
}

}  // namespace

ProgramContext::ProgramContext(ProgramOptions options)
    : tool_cache_(std::move(options.tool_clock)),
      manager_(options.concurrency ? *options.concurrency : configured_slots(),
               jobs::WorkParts{.timings = std::move(options.timings),
                               .engine_update = [this](std::function<bool()> const& canceled) {
                                 return upkeep_.engine_update_cancelable(canceled);
                               }}) {}

RouteTable ProgramContext::routes() {
  RouteTable table;
  auto& m = manager_;
  auto& u = upkeep_;
  // The job list is made of cached texts; the screen polls it all the time.
  table.add("GET", "/api/jobs", [&m](Json const& b) { return jobs::route_jobs(m, b); }, RouteTable::Pace::at_once);
  // The settings and the tool status too, once the tools have been asked.
  table.add("GET", "/api/config", [&u](Json const& b) { return route_config(u, b); },
            [&u](Json const& b) { return route_config_now(u, b); });
  table.add("GET", "/api/tools", [&u](Json const& b) { return route_tools(u, b); },
            [&u](Json const& b) { return route_tools_now(u, b); });
  table.add("GET", "/api/check-update", [&u](Json const& b) { return engine::route_check_update(u, b); });
  table.add("POST", "/api/download", [&m](Json const& b) { return jobs::route_download(m, b); });
  table.add("POST", "/api/subtext", [&m](Json const& b) {
    return jobs::route_subtext(m, b);
  });
  table.add("POST", "/api/cancel", [&m](Json const& b) { return jobs::route_cancel(m, b); });
  table.add("POST", "/api/remove", [&m](Json const& b) { return jobs::route_remove(m, b); });
  table.add("POST", "/api/clear", [&m](Json const& b) { return jobs::route_clear(m, b); });
  table.add("POST", "/api/retry", [&m](Json const& b) { return jobs::route_retry(m, b); });
  table.add("POST", "/api/config", route_save_config);
  table.add("POST", "/api/info", route_info);
  table.add("POST", "/api/update-engine", [&u](Json const& b) { return engine::route_update_engine(u, b); });
  table.add("POST", "/api/install-ffmpeg", [&u](Json const& b) { return engine::route_install_ffmpeg(u, b); });
  table.add("POST", "/api/install-ytdlp", [&u](Json const& b) { return engine::route_install_ytdlp(u, b); });
  return table;
}

}  // namespace vellomi::server
