#pragma once
// The engine upkeep routes: plain functions of the upkeep part and the body.
#include "core/json.h"
#include "core/route.h"

namespace vellomi::engine {

class Upkeep;

// GET /api/check-update: starts a forced check; the result comes with /api/tools.
RouteReply route_check_update(Upkeep& upkeep, Json const& body);
// POST /api/update-engine, /api/install-ffmpeg, /api/install-ytdlp and
// /api/install-js-runtime: start
// the task unless one runs.
RouteReply route_update_engine(Upkeep& upkeep, Json const& body);
RouteReply route_install_ffmpeg(Upkeep& upkeep, Json const& body);
RouteReply route_install_ytdlp(Upkeep& upkeep, Json const& body);
RouteReply route_install_js_runtime(Upkeep& upkeep, Json const& body);
// POST /api/prepare-tools: installs whatever is missing, in order; answers at once.
RouteReply route_prepare_tools(Upkeep& upkeep, Json const& body);

}  // namespace vellomi::engine
