#include "tools/records.h"

#include <mutex>

namespace vellomi::tools {

namespace {

template <class Record>
struct Guarded {
  std::mutex mutex;
  Record record;
};

// Never destroyed: detached maintenance and check threads may still write
// while the process ends.
Guarded<MaintRecord>& maint_store() {
  static auto* g = new Guarded<MaintRecord>;
  return *g;
}

Guarded<UpdateInfo>& update_store() {
  static auto* g = new Guarded<UpdateInfo>;
  return *g;
}

}  // namespace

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

MaintRecord maint() {
  auto& g = maint_store();
  std::lock_guard lock(g.mutex);
  return g.record;
}

Json maint_snapshot() { return to_json(maint()); }

void update_maint(std::function<void(MaintRecord&)> const& change) {
  auto& g = maint_store();
  std::lock_guard lock(g.mutex);
  change(g.record);
}

UpdateInfo update_info() {
  auto& g = update_store();
  std::lock_guard lock(g.mutex);
  return g.record;
}

Json update_info_snapshot() { return to_json(update_info()); }

void update_update_info(std::function<void(UpdateInfo&)> const& change) {
  auto& g = update_store();
  std::lock_guard lock(g.mutex);
  change(g.record);
}

}  // namespace vellomi::tools
