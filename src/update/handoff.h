#pragma once
// Handing the installation to a helper script that outlives the program: it
// waits for this process to end, runs the installer into the installation
// folder, starts the new version and deletes the installer and itself.
#include <filesystem>
#include <string>

#include "settings/folders.h"

namespace vellomi::update {

struct Handoff {
  bool started = false;
  std::string failure;  // the failure's description when not started
};

// Who the helper waits for, what it starts again, where it installs and
// where the installer logs; tests name a stand-in program of their own.
struct HandoffTarget {
  int pid = 0;
  std::filesystem::path app;
  std::filesystem::path folder;
  std::filesystem::path setup_log;
};
// This process, its executable, its folder and setup_log().
HandoffTarget this_program(settings::Folders const& folders);

// "vellomi_helper_{T}_{pid}" and the platform's script ending, in tmpdir().
std::filesystem::path helper_path(std::string const& target);

// Writes the helper and starts it; never waits for it. After it has
// started, the caller ends the process promptly. The update log is in
// `folders`' data folder.
Handoff run_installer_detached(settings::Folders const& folders, std::filesystem::path const& installer,
                               std::string const& target);
Handoff run_installer_detached(settings::Folders const& folders, std::filesystem::path const& installer,
                               std::string const& target, HandoffTarget const& to);

}  // namespace vellomi::update
