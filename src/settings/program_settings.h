#pragma once
// The settings records of one program: the folders and the service settings,
// read from the environment once when it is built, and the plain-text key
// cache. `main` builds one before anything asks for a folder and keeps it to
// the end; a test builds its own (its sandbox does). While one lives,
// folders(), services() and the configuration's key cache are its records;
// the newest one alive counts, and when it ends the one before counts again.
#include <memory>
#include <mutex>

#include "settings/folders.h"
#include "settings/services.h"

namespace vellomi::settings {

struct SettingsRecords;

class ProgramSettings {
 public:
  ProgramSettings();
  ~ProgramSettings();
  ProgramSettings(ProgramSettings const&) = delete;
  ProgramSettings& operator=(ProgramSettings const&) = delete;

  Folders const& folders() const;
  Services const& services() const;

 private:
  std::shared_ptr<SettingsRecords> records_;
};

// The naming lock: held while a decision about a file name is made against
// the name index in the data folder, one decision at a time in the program.
// With no ProgramSettings alive it holds nothing.
class NamingLock {
 public:
  NamingLock();
  NamingLock(NamingLock const&) = delete;
  NamingLock& operator=(NamingLock const&) = delete;

 private:
  std::shared_ptr<SettingsRecords> records_;  // kept alive while held
  std::unique_lock<std::mutex> hold_;
};

}  // namespace vellomi::settings
