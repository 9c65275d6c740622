#pragma once
// The records that background tasks write and routes read: MAINT and
// UPDATE_INFO, each behind its own mutex. The engine's upkeep owns one;
// writers change related fields together inside update_*, readers get a
// whole copy.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace vellomi::tools {

// MAINT: the maintenance task running or run last.
struct MaintRecord {
  bool busy = false;
  std::string what;     // "engine", "ffmpeg", "js_runtime" or ""
  int percent = 0;      // 0..100, 100 once a task has ended
  std::string message;  // progress line, then result line; "" after a failure
  std::string error;    // "" or the failure text
};

// UPDATE_INFO: the last engine update check.
struct UpdateInfo {
  bool checked = false;
  std::string latest;
  bool outdated = false;
  bool checking = false;
  std::string error;     // "{kind}: {detail}" of a failed check, else ""
  std::string yt_state;  // "", "same", "yes", "none" or "unknown"
  int yt_count = 0;
  std::vector<std::string> yt_notes;  // at most 6
  // Which yt-dlp is in use: "standalone" (updates itself), "system" (a
  // package's script; an update installs the standalone build into
  // USER_BIN) or "" while unknown, when the member is left out.
  std::string ytdlp_build;
};

Json to_json(MaintRecord const& record);
Json to_json(UpdateInfo const& record);

class Records {
 public:
  MaintRecord maint() const;
  Json maint_snapshot() const;
  // Runs change under MAINT's mutex, so a test-and-set inside it is atomic.
  // change must not call back into this object.
  void update_maint(std::function<void(MaintRecord&)> const& change);

  UpdateInfo update_info() const;
  Json update_info_snapshot() const;
  void update_update_info(std::function<void(UpdateInfo&)> const& change);

 private:
  mutable std::mutex maint_mutex_;
  MaintRecord maint_;
  mutable std::mutex update_mutex_;
  UpdateInfo update_;
};

}  // namespace vellomi::tools
