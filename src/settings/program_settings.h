#pragma once
// The settings records of one program: the folders and the service settings,
// read from the environment once when it is built, the configuration file
// with its key cache, the naming lock and the notices for the screen. `main` builds one first and passes
// it, or the part a callee needs, down by reference; nothing reaches it any
// other way. A test builds its own (its sandbox does), and builds a new one
// when it changes what they are read from.
#include <mutex>

#include "settings/config.h"
#include "settings/folders.h"
#include "settings/notices.h"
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
  // Not part of what the settings say: posted to from const callers too.
  ScreenNotices& notices() const { return notices_; }

 private:
  Folders const folders_;
  Services const services_;
  ConfigFile config_;
  std::mutex naming_;
  mutable ScreenNotices notices_;
};

}  // namespace vellomi::settings
