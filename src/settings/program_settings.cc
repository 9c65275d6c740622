#include "settings/program_settings.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "settings/records_internal.h"

namespace vellomi::settings {
namespace {

// The owners alive, oldest first. Readers copy the pointer they need, so a
// record stays whole for whoever holds it even while its owner ends.
struct Owners {
  std::mutex mutex;
  std::vector<std::shared_ptr<SettingsRecords>> alive;
};

Owners& owners() {
  static Owners o;
  return o;
}

}  // namespace

std::shared_ptr<SettingsRecords> current_records() {
  auto& o = owners();
  std::lock_guard lock(o.mutex);
  return o.alive.empty() ? nullptr : o.alive.back();
}

ProgramSettings::ProgramSettings() : records_(std::make_shared<SettingsRecords>()) {
  records_->folders = read_folders();
  records_->services = read_services();
  auto& o = owners();
  std::lock_guard lock(o.mutex);
  o.alive.push_back(records_);
}

ProgramSettings::~ProgramSettings() {
  auto& o = owners();
  std::lock_guard lock(o.mutex);
  o.alive.erase(std::remove(o.alive.begin(), o.alive.end(), records_), o.alive.end());
}

Folders const& ProgramSettings::folders() const { return records_->folders; }
Services const& ProgramSettings::services() const { return records_->services; }

NamingLock::NamingLock() : records_(current_records()) {
  if (records_) hold_ = std::unique_lock(records_->naming);
}

}  // namespace vellomi::settings
