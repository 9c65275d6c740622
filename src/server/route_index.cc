#include "server/route_index.h"

#include "engine/routes.h"
#include "jobs/routes.h"
#include "server/settings_routes.h"
#include "server/video_info.h"
#include "subtitles/routes.h"

namespace vellomi::server {

// Every route of the index whose subsystem is built. The window routes are
// added by the program itself, which owns the window.
RouteTable default_routes() {
  RouteTable table;
  table.add("GET", "/api/jobs", jobs::route_jobs);
  table.add("GET", "/api/config", route_config);
  table.add("GET", "/api/tools", route_tools);
  table.add("GET", "/api/check-update", engine::route_check_update);
  table.add("POST", "/api/download", jobs::route_download);
  table.add("POST", "/api/subtext", subtitles::route_subtext);
  table.add("POST", "/api/cancel", jobs::route_cancel);
  table.add("POST", "/api/remove", jobs::route_remove);
  table.add("POST", "/api/clear", jobs::route_clear);
  table.add("POST", "/api/config", route_save_config);
  table.add("POST", "/api/info", route_info);
  table.add("POST", "/api/update-engine", engine::route_update_engine);
  table.add("POST", "/api/install-ffmpeg", engine::route_install_ffmpeg);
  return table;
}

}  // namespace vellomi::server
