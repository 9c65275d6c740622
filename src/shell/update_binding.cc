// Binds the start-up update run to the update module. The module is not in
// the build yet, so this binds stand-ins with its signatures that always
// block: the run logs nothing, asks no server and shows no window. Replace
// `pending_module::` with `update::` (and include its headers) once it is.
#include <cstdlib>
#include <stdexcept>

#include "platform/update_window.h"
#include "shell/update_gate.h"

namespace vellomi::shell {
namespace {
namespace pending_module {

constexpr char NO_MODULE[] = "업데이트 모듈 없음";

struct Handoff {
  bool started = false;
  std::string failure;
};

void log(std::string_view) {}
void clear_state_if_done() {}
std::optional<std::string> local_block_reason(std::optional<bool>) { return NO_MODULE; }
Json check() { return Json::object(); }
std::optional<std::string> server_block_reason(Json const&) { return NO_MODULE; }
std::optional<std::string> pending_notice(Json const&) { return std::nullopt; }
Json note_attempt(std::string const&) { return Json::object(); }
std::string sha_of(Json const&) { return ""; }
std::filesystem::path setup_dest(std::string const&) { return {}; }
void download(std::string const&, std::filesystem::path const&, DownloadProgress const&, std::string const&,
              Deadline) {
  throw std::runtime_error(NO_MODULE);
}
Handoff run_installer_detached(std::filesystem::path const&, std::string const&) { return {false, NO_MODULE}; }

}  // namespace pending_module
}  // namespace

Updater real_updater() {
  namespace m = pending_module;
  Updater u;
  u.log = [](std::string_view line) { m::log(line); };
  u.clear_state_if_done = [] { m::clear_state_if_done(); };
  u.local_block_reason = [](std::optional<bool> only) { return m::local_block_reason(only); };
  u.check = [] { return m::check(); };
  u.server_block_reason = [](Json const& reply) { return m::server_block_reason(reply); };
  u.pending_notice = [](Json const& reply) { return m::pending_notice(reply); };
  u.note_attempt = [](std::string const& target) { m::note_attempt(target); };
  u.sha_of = [](Json const& reply) { return m::sha_of(reply); };
  u.setup_dest = [](std::string const& target) { return m::setup_dest(target); };
  u.download = [](std::string const& url, std::filesystem::path const& dest, DownloadProgress const& progress,
                  std::string const& sha256, Deadline deadline) { m::download(url, dest, progress, sha256, deadline); };
  u.handoff = [](std::filesystem::path const& installer, std::string const& target) {
    auto const h = m::run_installer_detached(installer, target);
    return HandoffResult{h.started, h.failure};
  };
  u.info_box = [](std::string const& title, std::string const& text) { platform::show_update_notice(title, text); };
  // The helper waits for this process to end before it installs.
  u.exit_now = [] { std::_Exit(0); };
  u.icon = find_update_icon();
  return u;
}

}  // namespace vellomi::shell
