#pragma once
// The engine routes.
#include "core/json.h"
#include "core/route.h"

namespace vellomi::engine {

// GET /api/check-update: starts a forced check and answers ok at once; the UI
// reads the outcome later from the tool status.
RouteReply route_check_update(Json const& body);

// POST /api/update-engine and /api/install-ffmpeg: start the task unless one
// runs and answer ok at once either way; the UI follows MAINT.
RouteReply route_update_engine(Json const& body);
RouteReply route_install_ffmpeg(Json const& body);

}  // namespace vellomi::engine
