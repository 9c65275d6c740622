#pragma once
// POST /api/subtext: the text the copy button puts on the clipboard.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/route.h"

namespace vellomi::subtitles {

// The files of the job with this id, or none when there is no such job.
using SubtextLookup =
    std::function<std::optional<std::vector<std::string>>(std::string const& id)>;

// The route against whatever list of jobs `lookup` reads.
RouteReply route_subtext_with(SubtextLookup const& lookup, Json const& body);

}  // namespace vellomi::subtitles
