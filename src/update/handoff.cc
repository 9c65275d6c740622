/*
 * Writes the platform's helper script to the temporary directory and starts it with all it needs
 * as NAME=value strings. The shorter run_installer_detached() fills in the running program and
 * passes on to the longer one, which does the work. Both catch exceptions and turn them into a
 * Handoff that carries the failure's description.
 */
#include "update/handoff.h"

#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/detached.h"
#include "platform/self_update.h"
#include "settings/files.h"
#include "update/download.h"
#include "update/state.h"

namespace vellomi::update {

HandoffTarget this_program(settings::Folders const& folders) {
  return {platform::current_process_id(), platform::current_executable(), folders.app_dir, setup_log(folders)};
}

std::filesystem::path helper_path(std::string const& target) {
  // An empty target becomes "x" and dots become underscores: target "4.6.0" in process 812 gives
  // "vellomi_helper_4_6_0_812" plus the platform's ending.
  std::string t = target.empty() ? std::string("x") : replace_all(target, ".", "_");
  return tmpdir() / path_from_utf8("vellomi_helper_" + t + "_" + std::to_string(platform::current_process_id()) +
                                   platform::helper_extension());
}

Handoff run_installer_detached(settings::Folders const& folders, std::filesystem::path const& installer,
                               std::string const& target) {
  // this_program() is evaluated before the longer overload is entered, so its exceptions need this
  // try of their own.
  try {
    return run_installer_detached(folders, installer, target, this_program(folders));
  } catch (...) {
    return {false, describe_current_failure()};
  }
}

Handoff run_installer_detached(settings::Folders const& folders, std::filesystem::path const& installer,
                               std::string const& target, HandoffTarget const& to) {
  try {
    std::filesystem::path script = helper_path(target);
    // The script has to be complete on disk before start_helper() runs it.
    settings::write_file_atomic(script, std::string(platform::helper_script()));
    platform::start_helper(script, {
                                       "VELLOMI_PID=" + std::to_string(to.pid),
                                       "VELLOMI_SETUP=" + path_to_utf8(installer),
                                       "VELLOMI_APP=" + path_to_utf8(to.app),
                                       "VELLOMI_DIR=" + path_to_utf8(to.folder),
                                       "VELLOMI_LOG=" + path_to_utf8(to.setup_log),
                                   });
    log(folders, "헬퍼 실행 — target=" + target + " dir=" + path_to_utf8(to.folder));
    return {true, ""};
  } catch (...) {
    return {false, describe_current_failure()};
  }
}

}  // namespace vellomi::update
