// Binds the start-up update run to the update module.
#include "platform/detached.h"
#include "platform/update_window.h"
#include "shell/update_gate.h"
#include "update/update.h"

namespace vellomi::shell {

// Each callback forwards to the update module with its settings, folders or services already
// bound, so run_gate passes only what changes from step to step. The lambdas hold references, not
// copies: the returned Updater can be used only while `settings` is alive.
Updater real_updater(settings::ProgramSettings& settings) {
  auto const& folders = settings.folders();
  auto const& services = settings.services();
  Updater u;
  u.log = [&folders](std::string_view line) { update::log(folders, line); };
  u.clear_state_if_done = [&folders] { update::clear_state_if_done(folders); };
  u.local_block_reason = [&settings](std::optional<bool> only) { return update::local_block_reason(settings, only); };
  u.check = [&settings] { return update::check(settings); };
  u.server_block_reason = [&settings](Json const& reply) { return update::server_block_reason(settings, reply); };
  u.pending_notice = [&settings](Json const& reply) { return update::pending_notice(settings, reply); };
  // Setting this member opens the branch of run_gate that still asks the server after a local
  // block; with it unset, run_gate stops at the local reason.
  u.package_update_only = [&services](std::string const& reason) {
    return update::package_update_only(services, reason);
  };
  u.package_notice = [&folders](Json const& reply) { return update::package_notice(folders, reply); };
  u.note_attempt = [&folders](std::string const& target) { update::note_attempt(folders, target); };
  u.sha_of = [](Json const& reply) { return update::sha_of(reply); };
  u.setup_dest = [](std::string const& target) { return update::setup_dest(target); };
  // ProgressFlow calls this on its worker thread, so the captured services are read off the window
  // thread.
  u.download = [&services](std::string const& url, std::filesystem::path const& dest,
                           DownloadProgress const& progress, std::string const& sha256, Deadline deadline,
                           std::stop_token stop) {
    update::download(services, url, dest, progress, sha256, deadline, std::move(stop));
  };
  // Copies the two fields the gate needs into its own result type, so update_gate does not depend
  // on the update module's type.
  u.handoff = [&folders](std::filesystem::path const& installer, std::string const& target) {
    auto const h = update::run_installer_detached(folders, installer, target);
    return HandoffResult{h.started, h.failure};
  };
  u.info_box = [](std::string const& title, std::string const& text) { platform::show_update_notice(title, text); };
  // The helper waits for this process to end before it installs.
  u.exit_now = [] { platform::end_process_now(0); };
  u.icon = find_update_icon(folders);
  return u;
}

}  // namespace vellomi::shell
