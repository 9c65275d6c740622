#pragma once
// Bringing a job's videos in line with the user's choice: the one kept
// subtitle embedded as the single default track, or every subtitle track
// taken out; then the subtitle files beside the videos removed.
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vellomi::jobs {
class Job;
}

namespace vellomi::subtitles {

inline constexpr char EMBED_TITLE[] = "유튜브 자막";
// Containers that take an MP4 timed-text track.
inline constexpr std::string_view EMBED_EXT[] = {".mp4", ".m4v", ".mov"};

// Pause before running ffmpeg again after a start that failed early, and the
// longest single wait for another job's video lock (seconds; tests shorten
// the first).
extern double REMUX_RETRY_WAIT;
inline constexpr double VIDEO_LOCK_POLL = 0.5;

// The key of a video's lock: the path made absolute and normalised, so two
// spellings of one file share a lock.
std::string video_key(std::filesystem::path const& video);
// The process-wide mutex of a video file (created on first use, never removed).
std::timed_mutex& video_lock(std::filesystem::path const& video);

// "{EMBED_TITLE} ({name})", or EMBED_TITLE alone without a name.
std::string embed_title(std::string const& name);

// Runs ffmpeg as the job's child (stdin null, stdout discarded): (exit code,
// standard error). (-1, "canceled") when the job was canceled first; (-2, …)
// when it could not be started.
std::pair<int, std::string> _run_ffmpeg(jobs::Job& job, std::vector<std::string> const& args);

// Remuxes the video into "{file}.{job id}.vellomi-tmp" and renames that over
// the video. Empty on success, else the reason; the video is touched only by
// the final rename.
std::string _remux(jobs::Job& job, std::filesystem::path const& video,
                   std::vector<std::string> const& extra_inputs,
                   std::vector<std::string> const& stream_args, std::string const& phase);

// The notice for a video that ends up without a subtitle.
std::string _no_sub_note(jobs::Job const& job, std::filesystem::path const& video);

// One video: (a subtitle track is inside afterwards, notice or "").
std::pair<bool, std::string> _apply_one(jobs::Job& job, std::filesystem::path const& video);

// Every target video of a video job, each under its video lock.
void apply_sub_choice(jobs::Job& job);

// Deletes the subtitle files of a video job and puts videos first in its files.
void drop_sidecars(jobs::Job& job);

}  // namespace vellomi::subtitles
