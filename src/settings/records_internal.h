#pragma once
// What a ProgramSettings holds, for the settings sources that read it.
#include <memory>
#include <mutex>
#include <string>

#include "settings/folders.h"
#include "settings/services.h"

namespace vellomi::settings {

// The last protected key form read back and its plain text, so a load does
// not ask the credential store every time the screen polls the settings.
struct KeyCache {
  std::mutex mutex;
  std::string stored, plain;
};

struct SettingsRecords {
  Folders folders;
  Services services;
  KeyCache key_cache;
  std::mutex naming;  // see NamingLock
};

// The records of the newest ProgramSettings alive; null when none lives (the
// folder-picker mode, a test without a sandbox): then the environment is
// read on the spot and nothing is cached.
std::shared_ptr<SettingsRecords> current_records();

Folders read_folders();
Services read_services();

}  // namespace vellomi::settings
