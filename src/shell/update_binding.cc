// Binds the start-up update run to the update module.
#include "platform/detached.h"
#include "platform/update_window.h"
#include "shell/update_gate.h"
#include "update/update.h"

namespace vellomi::shell {

Updater real_updater() {
  Updater u;
  u.log = [](std::string_view line) { update::log(line); };
  u.clear_state_if_done = [] { update::clear_state_if_done(); };
  u.local_block_reason = [](std::optional<bool> only) { return update::local_block_reason(only); };
  u.check = [] { return update::check(); };
  u.server_block_reason = [](Json const& reply) { return update::server_block_reason(reply); };
  u.pending_notice = [](Json const& reply) { return update::pending_notice(reply); };
  u.package_update_only = [](std::string const& reason) { return update::package_update_only(reason); };
  u.package_notice = [](Json const& reply) { return update::package_notice(reply); };
  u.note_attempt = [](std::string const& target) { update::note_attempt(target); };
  u.sha_of = [](Json const& reply) { return update::sha_of(reply); };
  u.setup_dest = [](std::string const& target) { return update::setup_dest(target); };
  u.download = [](std::string const& url, std::filesystem::path const& dest, DownloadProgress const& progress,
                  std::string const& sha256, Deadline deadline,
                  std::stop_token stop) { update::download(url, dest, progress, sha256, deadline, std::move(stop)); };
  u.handoff = [](std::filesystem::path const& installer, std::string const& target) {
    auto const h = update::run_installer_detached(installer, target);
    return HandoffResult{h.started, h.failure};
  };
  u.info_box = [](std::string const& title, std::string const& text) { platform::show_update_notice(title, text); };
  // The helper waits for this process to end before it installs.
  u.exit_now = [] { platform::end_process_now(0); };
  u.icon = find_update_icon();
  return u;
}

}  // namespace vellomi::shell
