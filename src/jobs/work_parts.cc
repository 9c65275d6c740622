/*
 * Hands out one set of video locks, built on the first call and shared by all callers, and a
 * callable that wraps the engine's self-update.
 */
#include "jobs/work_parts.h"

#include "engine/maintenance.h"
#include "subtitles/remux.h"

namespace vellomi::jobs {

subtitles::VideoLocks& shared_video_locks() {
  static subtitles::VideoLocks locks;
  return locks;
}

EngineUpdateFn engine_update_here() {
  return [](std::function<bool()> const& canceled) -> std::string {
    if (canceled()) return "";
    std::string result;
    try {
      result = engine::engine_self_update();
    } catch (...) {
      result.clear();
    }
    if (canceled()) return "";
    return result.empty() ? "failed" : result;
  };
}

}  // namespace vellomi::jobs
