#pragma once
// POST /api/subtext: the text the copy button puts on the clipboard.
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/route.h"

namespace vellomi::jobs {
class Job;
}

namespace vellomi::subtitles {

using JobLookup = std::function<std::shared_ptr<jobs::Job>(std::string const& id)>;

// Looks the job up in MANAGER.
RouteReply route_subtext(Json const& body);
// The same against any job list (tests).
RouteReply route_subtext_with(JobLookup const& lookup, Json const& body);

}  // namespace vellomi::subtitles
