#include "settings/program_settings.h"

#include <algorithm>
#include <vector>

#include "settings/records_internal.h"

namespace vellomi::settings {
namespace {

// The owners alive, oldest first, for the callers not yet handed theirs.
struct Owners {
  std::mutex mutex;
  std::vector<ProgramSettings*> alive;
};

Owners& owners() {
  static Owners o;
  return o;
}

}  // namespace

ProgramSettings* current_settings() {
  auto& o = owners();
  std::lock_guard lock(o.mutex);
  return o.alive.empty() ? nullptr : o.alive.back();
}

ProgramSettings::ProgramSettings() : folders_(read_folders()), services_(read_services()), config_(folders_) {
  auto& o = owners();
  std::lock_guard lock(o.mutex);
  o.alive.push_back(this);
}

ProgramSettings::~ProgramSettings() {
  auto& o = owners();
  std::lock_guard lock(o.mutex);
  o.alive.erase(std::remove(o.alive.begin(), o.alive.end(), this), o.alive.end());
}

Json load_config() { return current_settings()->config().load(); }
Json public_config() { return current_settings()->config().public_record(); }
Json save_config(Json const& patch) { return current_settings()->config().save(patch); }

NamingLock::NamingLock() {
  if (auto* s = current_settings()) hold_ = std::unique_lock(s->naming_lock());
}

}  // namespace vellomi::settings
