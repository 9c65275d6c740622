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

// Looks the job up with `lookup` (the job list's own lookup).
RouteReply route_subtext_with(JobLookup const& lookup, Json const& body);

}  // namespace vellomi::subtitles
