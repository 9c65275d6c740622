#pragma once
// Maintenance tasks that write into USER_BIN: the engine's own self-update
// (user-started and automatic) and the ffmpeg/ffprobe installation from a ZIP
// archive. Progress goes to MAINT (tools/records.h).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vellomi::engine {

// Seconds a remembered automatic update result stays valid.
inline constexpr double ENGINE_TRIED_WINDOW = 600;
inline constexpr double ENGINE_TRIED_FAILED_WINDOW = 60;
inline constexpr double ENGINE_UPDATE_TIMEOUT = 300;
inline constexpr double ENGINE_VERSION_TIMEOUT = 30;
inline constexpr double DOWNLOAD_TIMEOUT = 60;
inline constexpr std::size_t DOWNLOAD_CHUNK = 262144;
inline constexpr char DOWNLOAD_FILE_NAME[] = "_ffmpeg_dl.zip";

// MAINT to busy with this progress; error emptied.
void _maint(std::string const& what, int percent, std::string const& message);
// Ends a task: MAINT not busy, percent 100; empties the tool status cache and
// resets and re-requests the engine update check.
void _maint_done(std::string const& message, std::string const& error = "");

// Start the task on a background thread unless a task is running.
void update_engine();
void install_ffmpeg();

// The automatic engine update for job recovery; runs on the caller's thread
// and returns "updated", "same" or "failed".
std::string engine_self_update();

// GET url into dest in chunks with MAINT progress. Throws Error of kind
// "HTTPError", "URLError", "TimeoutError" or "OSError".
void _download_zip(std::string const& url, std::filesystem::path const& dest);

// The progress of a download after `got` bytes of `total` (0: unknown).
struct DownloadProgress {
  int percent = 0;
  std::string message;
  bool operator==(DownloadProgress const&) const = default;
};
DownloadProgress download_progress(std::uint64_t got, std::uint64_t total);

// The remembered automatic update: t (wall-clock seconds) and r ("" at start).
struct EngineTried {
  double t = 0;
  std::string r;
};
EngineTried engine_tried();
void set_engine_tried_for_tests(EngineTried tried);
// Waits until no worker thread started by update_engine/install_ffmpeg runs.
void join_maintenance_for_tests();

}  // namespace vellomi::engine
