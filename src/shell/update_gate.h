#pragma once
// The program's own update at start-up: decide, download the installer with
// a progress window, hand over to it. It never keeps the program from
// starting; only a successful hand-off ends the process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "settings/program_settings.h"

namespace vellomi::shell {

inline constexpr char UPDATE_TITLE[] = "Vellomi — 업데이트";
inline constexpr char UPDATE_HEADING[] = "새 버전으로 업데이트하고 있습니다";
inline constexpr char UPDATE_REOPEN_NOTE[] = "   끝나면 자동으로 다시 열립니다.";
inline constexpr char UPDATE_SKIP_BUTTON[] = "건너뛰고 지금 시작";
inline constexpr char DOWNLOAD_FAILED_TEXT[] = "업데이트를 받지 못했습니다 — 평소대로 사용하시면 됩니다.";
inline constexpr char INSTALLING_TEXT[] = "설치 중… 잠시 후 새 버전이 자동으로 열립니다.";
inline constexpr char HANDOFF_FAILED_TEXT[] = "설치를 시작하지 못했습니다 — 평소대로 사용하시면 됩니다.";
inline constexpr char USER_CANCELLED[] = "사용자 취소";
inline constexpr int FAILURE_CLOSE_MS = 1500;
inline constexpr std::chrono::seconds DOWNLOAD_DEADLINE{600};

using DownloadProgress = std::function<void(std::uint64_t got, std::uint64_t total)>;
using Deadline = std::optional<std::chrono::system_clock::time_point>;

struct HandoffResult {
  bool started = false;
  std::string failure;
};

// The update module's functions the run strings together; tests put
// stand-ins here. real_updater() binds the update module itself.
struct Updater {
  std::function<void(std::string_view)> log;
  std::function<void()> clear_state_if_done;
  std::function<std::optional<std::string>(std::optional<bool>)> local_block_reason;
  std::function<Json()> check;
  std::function<std::optional<std::string>(Json const&)> server_block_reason;
  std::function<std::optional<std::string>(Json const&)> pending_notice;
  // Where a package manager updates the program: whether a local reason
  // still lets the server be asked, and the one-time notice then. Unset: never.
  std::function<bool(std::string const&)> package_update_only;
  std::function<std::optional<std::string>(Json const&)> package_notice;
  std::function<void(std::string const&)> note_attempt;
  std::function<std::string(Json const&)> sha_of;
  // Where the installer of a version goes (the version's text in its name).
  std::function<auto(std::string const& version)->std::filesystem::path> setup_dest;
  // Throws with the Korean failure text; stops when `progress` throws, and at
  // once (even while waiting for data) when stop is requested.
  std::function<void(std::string const& url, std::filesystem::path const& dest, DownloadProgress const& progress,
                     std::string const& sha256, Deadline deadline, std::stop_token stop)>
      download;
  std::function<HandoffResult(std::filesystem::path const& installer, std::string const& target)> handoff;
  // A standard information box, on top of other windows; returns once closed.
  std::function<void(std::string const& title, std::string const& text)> info_box;
  // Ends the process with status 0 at once, without clean-up.
  std::function<void()> exit_now;
  // The window's icon; empty for the default one.
  std::filesystem::path icon;
};

// The update module with the program's settings, which outlive it.
Updater real_updater(settings::ProgramSettings& settings);

// "받는 중… {p}%  ({mb} MB)": p the whole percent of got/total (0 without a
// total), mb the received mebibytes with one decimal.
std::string receiving_text(std::uint64_t got, std::uint64_t total);
// got/total, 0 when no size was announced.
double received_fraction(std::uint64_t got, std::uint64_t total);

enum class Phase { run, ok, fail, cancel };

// What one tick does with the progress record.
enum class TickStep { stop, show_progress, install, show_failure };
TickStep decide_tick(Phase phase, bool skipped, bool installing);

// The first existing "icon.ico" of the resource folder, then the program
// folder; empty when neither has one.
std::filesystem::path find_update_icon(settings::Folders const& folders);

// Once per start, before the server: false, or the process has ended.
bool run_gate(std::optional<bool> only_instance, Updater const& updater);
// The progress window for the reply; false when it has closed.
bool progress_flow(Json const& reply, Updater const& updater);
// The manual-install notice in an information box; returns once it is closed.
void notice_box(std::string const& text, Updater const& updater);

}  // namespace vellomi::shell
