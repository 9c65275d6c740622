/*
 * Guards two independent records, each with its own mutex, and renders them as JSON. Readers copy
 * a record under its lock and convert the copy after release; writers pass a function that edits
 * the record in place.
 */
#include "tools/records.h"

namespace vellomi::tools {

Json to_json(MaintRecord const& r) {
  return Json{{"busy", r.busy},
              {"what", r.what},
              {"percent", r.percent},
              {"message", r.message},
              {"error", r.error}};
}

Json to_json(UpdateInfo const& r) {
  Json out{{"checked", r.checked},   {"latest", r.latest},     {"outdated", r.outdated},
           {"checking", r.checking}, {"error", r.error},       {"yt_state", r.yt_state},
           {"yt_count", r.yt_count}, {"yt_notes", r.yt_notes}};
  if (!r.ytdlp_build.empty()) out["ytdlp_build"] = r.ytdlp_build;
  return out;
}

MaintRecord Records::maint() const {
  std::lock_guard lock(maint_mutex_);
  return maint_;
}

Json Records::maint_snapshot() const { return to_json(maint()); }

// The lock is held for the whole of change, so it should be brief. If it throws, the lock is
// released but fields already set stay set.
void Records::update_maint(std::function<void(MaintRecord&)> const& change) {
  std::lock_guard lock(maint_mutex_);
  change(maint_);
}

UpdateInfo Records::update_info() const {
  std::lock_guard lock(update_mutex_);
  return update_;
}

Json Records::update_info_snapshot() const { return to_json(update_info()); }

void Records::update_update_info(std::function<void(UpdateInfo&)> const& change) {
  std::lock_guard lock(update_mutex_);
  change(update_);
}

}  // namespace vellomi::tools
