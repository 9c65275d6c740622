#pragma once
// The settings records of one program: the folders and the service settings,
// read from the environment once when it is built, the configuration file
// with its key cache, and the naming lock. `main` builds one first and passes
// it down; a test builds its own (its sandbox does), and builds a new one
// when it changes what they are read from.
#include <mutex>

#include "settings/config.h"
#include "settings/folders.h"
#include "settings/services.h"

namespace vellomi::settings {

class ProgramSettings {
 public:
  ProgramSettings();
  ~ProgramSettings();
  ProgramSettings(ProgramSettings const&) = delete;
  ProgramSettings& operator=(ProgramSettings const&) = delete;

  Folders const& folders() const { return folders_; }
  Services const& services() const { return services_; }
  ConfigFile& config() { return config_; }
  // Held while a decision about a file name is made against the name index
  // in the data folder, one decision at a time in the program.
  std::mutex& naming_lock() { return naming_; }

 private:
  Folders const folders_;
  Services const services_;
  ConfigFile config_;
  std::mutex naming_;
};

}  // namespace vellomi::settings

namespace vellomi::settings {

// The configuration of the newest ProgramSettings alive, for the callers not
// yet handed theirs.
Json load_config();
Json public_config();
Json save_config(Json const& patch);

// The naming lock of the newest ProgramSettings alive; with none it holds nothing.
class NamingLock {
 public:
  NamingLock();
  NamingLock(NamingLock const&) = delete;
  NamingLock& operator=(NamingLock const&) = delete;

 private:
  std::unique_lock<std::mutex> hold_;
};

}  // namespace vellomi::settings
