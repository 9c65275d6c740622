#pragma once
// The tool status record shown at the top of the screen, cached 60 seconds.
#include "core/json.h"

namespace vellomi::tools {

inline constexpr double TOOL_CACHE_SECONDS = 60;
inline constexpr double VERSION_QUERY_TIMEOUT = 25;

// Members in order: ytdlp, ytdlp_version, ytdlp_path, ffmpeg, ffmpeg_path,
// app_version, app_name. No lock is held during the version query.
Json tool_status(bool force = false);
// The same with `update`, a copy of UPDATE_INFO; never waits on the network.
Json tool_status_full(bool force = false);
// Empties the cache so the next read queries the tools again (after an
// engine update or installation).
void clear_tool_cache();

}  // namespace vellomi::tools
