#pragma once
// POST /api/info: what an address is (one video or a playlist), asked of
// yt-dlp as JSON without downloading anything, answered on the same request.
#include <string>

#include "core/json.h"
#include "core/route.h"
#include "settings/folders.h"

namespace vellomi::server {

// A lookup that takes longer is killed.
inline constexpr double INFO_TIMEOUT = 90.0;

// The reply object for an address: {"ok": true, "kind": "video"|"playlist",
// ...} or {"ok": false, "error": explained text}. A playlist also lists its
// `entries` ({index, title, duration}; index is the entry's number for
// --playlist-items) so the screen can offer a choice. yt-dlp is looked for
// with `folders`. Never throws.
Json fetch_info(settings::Folders const& folders, std::string const& url, std::string const& cookies = "none",
                double timeout = INFO_TIMEOUT);

// The reply for one finished run's decoded outputs (what fetch_info does
// after the run).
Json info_from_output(std::string const& out, std::string const& err);

// The reply for yt-dlp's JSON document of an address.
Json info_from_document(Json const& doc);

// 400 for an empty address, else 200 with fetch_info's object.
RouteReply route_info(settings::Folders const& folders, Json const& body);

}  // namespace vellomi::server
