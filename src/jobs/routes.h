#pragma once
// The job routes: plain functions from the request body to a reply record.
#include "core/json.h"
#include "core/route.h"

namespace vellomi::jobs {

class Manager;

RouteReply route_jobs(Json const& body);      // GET /api/jobs
RouteReply route_download(Json const& body);  // POST /api/download
RouteReply route_cancel(Json const& body);    // POST /api/cancel
RouteReply route_remove(Json const& body);    // POST /api/remove
RouteReply route_clear(Json const& body);     // POST /api/clear

// The same against a given manager (tests).
RouteReply route_jobs_on(Manager& m, Json const& body);
RouteReply route_download_on(Manager& m, Json const& body);
RouteReply route_cancel_on(Manager& m, Json const& body);
RouteReply route_remove_on(Manager& m, Json const& body);
RouteReply route_clear_on(Manager& m, Json const& body);

}  // namespace vellomi::jobs
