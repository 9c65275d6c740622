/*
 * Takes the start-up update from the first check to the installer hand-off. run_gate asks the
 * Updater's callbacks in a fixed order: finished state, local reasons, the server's reply, then
 * the server's reasons. Only when nothing blocks does it build a ProgressFlow, whose worker thread
 * downloads while the window thread polls a mutex-guarded record on each tick and moves on to
 * install or failure. Every path that returns gives false, so the caller goes on starting the
 * program; a started hand-off ends in exit_now instead.
 */
#include "shell/update_gate.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/app.h"
#include "core/errors.h"
#include "core/text.h"
#include "platform/update_window.h"
#include "settings/folders.h"

namespace vellomi::shell {
namespace {

namespace fs = std::filesystem;
using platform::StatusTone;
using platform::UpdateWindowControl;

// The reply's text member as the log shows it; anything else as JSON.
std::string member_text(Json const& reply, char const* key) {
  // A missing key gives an empty string; for the version, the window then shows "v?".
  auto it = reply.find(key);
  if (it == reply.end()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Used inside catch handlers, where a second exception from the logger would escape the gate.
void log_quietly(Updater const& updater, std::string const& line) {
  try {
    updater.log(line);
  } catch (...) {
    // Nothing is left to tell.
  }
}

// Written by the download worker, read by the window thread on each tick.
struct ProgressRecord {
  // Both counts are written under one lock, so a tick cannot pair a new `got` with an old `total`.
  // A total of 0 means no size is known.
  std::uint64_t got = 0;
  std::uint64_t total = 0;
  // Leaves `run` once, as the worker's last write, together with `err`.
  Phase phase = Phase::run;
  std::string err;
};

class ProgressFlow {
 public:
  // Members are initialised in declaration order, so target_ must stay declared before dest_,
  // which is built from it. The 600 seconds of the deadline start here, before the window is
  // shown.
  ProgressFlow(Json const& reply, Updater const& updater)
      : updater_(updater),
        target_(trim(member_text(reply, "latest_version"))),
        url_(trim(member_text(reply, "download"))),
        sha_(updater.sha_of(reply)),
        dest_(updater.setup_dest(target_)),
        deadline_(std::chrono::system_clock::now() + DOWNLOAD_DEADLINE) {}

  // Covers the case where run() throws: destroying a thread that is still joinable would terminate
  // the process. After a normal run() the second call finds nothing to join.
  ~ProgressFlow() { stop_worker(); }
  ProgressFlow(ProgressFlow const&) = delete;
  ProgressFlow& operator=(ProgressFlow const&) = delete;

  bool run() {
    platform::UpdateWindowSpec spec;
    spec.title = UPDATE_TITLE;
    spec.heading = UPDATE_HEADING;
    spec.version_line = std::string("v") + APP_VERSION + " → v" + (target_.empty() ? "?" : target_);
    spec.reopen_note = UPDATE_REOPEN_NOTE;
    spec.status = "받는 중… 0%";
    spec.button = UPDATE_SKIP_BUTTON;
    spec.icon = updater_.icon;
    platform::UpdateWindowHandlers handlers;
    // The download starts only once the window is shown; if that never happens, worker_ stays
    // empty and stop_worker() has no thread to join.
    handlers.on_shown = [this](UpdateWindowControl&) { worker_ = std::thread([this] { work(); }); };
    handlers.on_tick = [this](UpdateWindowControl& window) { tick(window); };
    handlers.on_skip = [this](UpdateWindowControl& window) { skip(window); };
    platform::run_update_window(spec, handlers);
    stop_worker();
    return false;
  }

 private:
  // However the window ended, the worker's transfer ends at once.
  void stop_worker() {
    // Set before the stop request, so that a transfer ended by it is recorded as `cancel` and not
    // as `fail`.
    skipped_ = true;
    stop_.request_stop();
    if (worker_.joinable()) worker_.join();
  }

  // Runs on the worker thread. It catches everything, because an exception leaving a thread's
  // function terminates the process; the outcome reaches the window only through record_.
  void work() {
    std::string failure;
    try {
      updater_.download(
          url_, dest_,
          [this](std::uint64_t got, std::uint64_t total) {
            // Throwing out of the progress callback is what ends the transfer between two chunks.
            if (skipped_) throw RuntimeError(USER_CANCELLED);
            std::lock_guard lock(m_);
            record_.got = got;
            record_.total = total;
          },
          sha_, deadline_, stop_.get_token());
      std::lock_guard lock(m_);
      record_.phase = Phase::ok;
      return;
    } catch (std::exception const& e) {
      failure = e.what();
    } catch (...) {
    }
    std::lock_guard lock(m_);
    record_.err = failure;
    record_.phase = skipped_ ? Phase::cancel : Phase::fail;
  }

  void tick(UpdateWindowControl& window) {
    ProgressRecord seen;
    {
      // Copies the record and releases the lock, so window calls and the installer hand-off never
      // hold up the worker.
      std::lock_guard lock(m_);
      seen = record_;
    }
    switch (decide_tick(seen.phase, skipped_, installing_)) {
      case TickStep::stop:
        window.stop_ticking();
        return;
      case TickStep::show_progress:
        window.set_fraction(received_fraction(seen.got, seen.total));
        window.set_status(receiving_text(seen.got, seen.total), StatusTone::normal);
        return;
      case TickStep::install:
        // Ticks end before the install step, so a finished download is handed over only once.
        window.stop_ticking();
        install(window);
        return;
      case TickStep::show_failure:
        window.stop_ticking();
        updater_.log("내려받기·검증 실패: " + seen.err);
        updater_.note_attempt(target_);
        window.set_status(DOWNLOAD_FAILED_TEXT, StatusTone::bad);
        window.close_after(FAILURE_CLOSE_MS);
        return;
    }
  }

  void install(UpdateWindowControl& window) {
    if (skipped_) return;
    // While this is set, skip() does nothing, so the user cannot cancel a hand-off under way. It
    // is cleared again when the hand-off fails.
    installing_ = true;
    window.set_status(INSTALLING_TEXT, StatusTone::strong);
    window.set_fraction(1);
    // The hand-off runs on the window thread, so the new text is drawn now and not left for a
    // later event.
    window.repaint();
    HandoffResult const handoff = updater_.handoff(dest_, target_);
    if (!handoff.started) {
      installing_ = false;
      updater_.log("설치 실행 실패: " + handoff.failure);
      updater_.note_attempt(target_);
      window.set_status(HANDOFF_FAILED_TEXT, StatusTone::bad);
      window.close_after(FAILURE_CLOSE_MS);
      return;
    }
    // Must come before exit_now, which ends the process without returning here.
    updater_.note_attempt(target_);
    updater_.exit_now();
    // Only a stand-in for the exit comes back here.
    window.close_after(0);
  }

  void skip(UpdateWindowControl& window) {
    if (installing_) return;
    // The exchange returns the old value, so repeated presses log the skip once.
    if (!skipped_.exchange(true)) updater_.log("사용자가 이번 실행의 자동 업데이트를 건너뜀");
    stop_.request_stop();
    window.close_after(0);
  }

  Updater const& updater_;
  std::string const target_;
  std::string const url_;
  std::string const sha_;
  fs::path const dest_;
  Deadline const deadline_;

  // Guards record_ only; skipped_ is atomic because the progress callback reads it without this
  // lock.
  std::mutex m_;
  ProgressRecord record_;
  // Written by the window thread; the worker reads it before each chunk.
  std::atomic<bool> skipped_{false};
  std::stop_source stop_;  // ends the worker's transfer
  bool installing_ = false;  // window thread only
  std::thread worker_;
};

}  // namespace

// The cast drops the fraction of a percent, so 100% appears only when everything has arrived.
// 5242880 of 20971520 bytes gives 0.25, shown as "25%  (5.0 MB)".
std::string receiving_text(std::uint64_t got, std::uint64_t total) {
  auto const percent = static_cast<long long>(received_fraction(got, total) * 100);
  char mb[32];
  std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(got) / 1048576.0);
  return "받는 중… " + std::to_string(percent) + "%  (" + mb + " MB)";
}

double received_fraction(std::uint64_t got, std::uint64_t total) {
  return total ? static_cast<double>(got) / static_cast<double>(total) : 0.0;
}

// The first test outranks the phase: a download that finished just as the user skipped is not
// installed. `cancel` has no case of its own, since the worker sets it only when skipped_ is
// already true.
TickStep decide_tick(Phase phase, bool skipped, bool installing) {
  if (skipped || installing) return TickStep::stop;
  if (phase == Phase::run) return TickStep::show_progress;
  if (phase == Phase::ok) return TickStep::install;
  return TickStep::show_failure;
}

std::filesystem::path find_update_icon(settings::Folders const& folders) {
  for (auto const& dir : {folders.res_dir, folders.app_dir}) {
    // With an error code, a folder that cannot be read counts as having no icon and does not
    // throw.
    std::error_code ec;
    fs::path const icon = dir / "icon.ico";
    if (fs::is_regular_file(icon, ec)) return icon;
  }
  return {};
}

bool run_gate(std::optional<bool> only_instance, Updater const& updater) {
  try {
    // Has its own try, so failing to clear old state does not prevent the update check.
    updater.clear_state_if_done();
  } catch (...) {
  }
  try {
    if (auto reason = updater.local_block_reason(only_instance)) {
      updater.log("자동 건너뜀 — " + *reason);
      // The package manager updates the program; the user hears once of a new version.
      if (updater.package_update_only && updater.package_update_only(*reason)) {
        Json const reply = updater.check();
        if (auto notice = updater.package_notice(reply)) notice_box(*notice, updater);
      }
      return false;
    }
    Json const reply = updater.check();
    // An empty or non-object reply means nothing to do; the program starts without a log line or a
    // notice.
    if (!reply.is_object() || reply.empty()) return false;
    if (auto reason = updater.server_block_reason(reply)) {
      updater.log("자동 건너뜀 — " + *reason);
      if (auto notice = updater.pending_notice(reply)) notice_box(*notice, updater);
      return false;
    }
    updater.log(std::string("자동 진행 — v") + APP_VERSION + " → v" + trim(member_text(reply, "latest_version")));
    return progress_flow(reply, updater);
  } catch (std::exception const& e) {
    log_quietly(updater, std::string("업데이터 예외(무시하고 앱 시작): ") + e.what());
  } catch (...) {
    log_quietly(updater, "업데이터 예외(무시하고 앱 시작): ");
  }
  return false;
}

bool progress_flow(Json const& reply, Updater const& updater) {
  ProgressFlow flow(reply, updater);
  return flow.run();
}

// Catches its own failures, so a box that cannot be shown is logged as such and not as an
// exception of the whole gate.
void notice_box(std::string const& text, Updater const& updater) {
  try {
    updater.info_box(UPDATE_TITLE, text);
  } catch (std::exception const& e) {
    log_quietly(updater, std::string("안내 창 실패: ") + e.what());
  } catch (...) {
    log_quietly(updater, "안내 창 실패: ");
  }
}

}  // namespace vellomi::shell
