#pragma once
// The job routes: plain functions from the request body to a reply record.
#include "core/json.h"
#include "core/route.h"
#include "subtitles/routes.h"

namespace vellomi::jobs {

class Manager;

RouteReply route_jobs(Json const& body);      // GET /api/jobs
RouteReply route_download(Json const& body);  // POST /api/download
RouteReply route_cancel(Json const& body);    // POST /api/cancel
RouteReply route_remove(Json const& body);    // POST /api/remove
RouteReply route_clear(Json const& body);     // POST /api/clear
RouteReply route_subtext(Json const& body);   // POST /api/subtext, on the manager's jobs

// The same against a given manager (tests).
RouteReply route_jobs_on(Manager& m, Json const& body);
RouteReply route_download_on(Manager& m, Json const& body);
RouteReply route_cancel_on(Manager& m, Json const& body);
RouteReply route_remove_on(Manager& m, Json const& body);
RouteReply route_clear_on(Manager& m, Json const& body);
RouteReply route_subtext_on(Manager& m, Json const& body);

// The files of a job of `m`, as the subtitle text route asks for them.
subtitles::SubtextLookup subtext_lookup(Manager& m);

}  // namespace vellomi::jobs

namespace vellomi::subtitles {
// The route table still names the manager's subtext route here.
using jobs::route_subtext;
}  // namespace vellomi::subtitles
