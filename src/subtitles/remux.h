#pragma once
// Bringing a job's videos in line with the user's choice: the one kept
// subtitle embedded as the single default track, or every subtitle track
// taken out; then the subtitle files beside the videos removed. Nothing here
// knows the job: its owner passes the program's folders (where ffmpeg and
// ffprobe are looked for), the files, the stop test, the way to start a
// child process and where the phase goes.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/turn_lock.h"
#include "platform/process.h"
#include "settings/folders.h"

namespace vellomi::subtitles {

inline constexpr char EMBED_TITLE[] = "유튜브 자막";
// Containers that take an MP4 timed-text track.
inline constexpr std::string_view EMBED_EXT[] = {".mp4", ".m4v", ".mov"};

// The longest single wait for another job's video lock, in seconds.

// The key of a video's lock: the path made absolute and normalised, so two
// spellings of one file share a lock.
std::string video_key(std::filesystem::path const& video);

// One mutex per video file, so two jobs never rewrite the same file at once.
// Its owner (the one running the jobs) outlives every job that uses it.
class VideoLocks {
 public:
  // The file's mutex, created on first use and never removed; a waiting job's
  // stop request ends its wait.
  TurnLock& lock_for(std::filesystem::path const& video);

 private:
  std::mutex guard_;
  std::map<std::string, std::unique_ptr<TurnLock>> locks_;
};

using StopFn = std::function<bool()>;
// Spawns the process, or returns null and starts nothing once stopped; the
// caller makes "check, then spawn" one step so a stop finds the process.
// Spawn failures throw.
using StartChildFn =
    std::function<std::shared_ptr<platform::ChildProcess>(platform::SpawnOptions const&)>;
using PhaseFn = std::function<void(std::string const&)>;

// What a remux needs from its owner.
struct RemuxHooks {
  std::string tmp_tag;       // middle of the temporary file's name (the job's id)
  // The owner's private folder for the temporary file; empty: beside the video.
  std::filesystem::path work_dir;
  std::stop_token stop;      // requested once the work is canceled; every wait ends on it
  StartChildFn start_child;  // runs ffmpeg
  PhaseFn on_phase;          // what is being done, for the screen
  double retry_wait = 2.5;   // pause before the one retry after a start that failed early
};

// "{EMBED_TITLE} ({name})", or EMBED_TITLE alone without a name.
std::string embed_title(std::string const& name);

// One ffmpeg run (stdin null, stdout discarded).
struct FfmpegRun {
  enum class Start { ran, canceled, failed };
  Start start = Start::ran;
  int code = 0;     // exit code, when it ran
  std::string err;  // standard error, or why it could not start
};
FfmpegRun run_ffmpeg(std::vector<std::string> const& args, RemuxHooks const& hooks);

struct RemuxResult {
  enum class Status { done, canceled, failed };
  Status status = Status::done;
  std::string reason;  // for the notices: why it failed, or "취소됨"
  bool ok() const { return status == Status::done; }
};

// Remuxes the video into "{file}.{tmp_tag}.vellomi-tmp" (in the work folder
// when there is one) and renames that over the video; the video is touched
// only by the final rename, and only while it is a regular file.
RemuxResult remux(settings::Folders const& folders, std::filesystem::path const& video,
                  std::vector<std::string> const& extra_inputs, std::vector<std::string> const& stream_args,
                  std::string const& phase, RemuxHooks const& hooks);

// What was done to the subtitle tracks inside a video.
enum class SubAction { none, embedded, stripped };

// What the choice needs to know of the job.
struct SubChoice {
  bool embed = false;                 // embed the kept subtitle, else take tracks out
  std::vector<std::string> files;     // the job's files, its subtitles among them
  std::set<std::string> sub_stems;    // videos yt-dlp said it wrote subtitles for
  // The language the user picked, "" for the default choice. Its subtitle
  // replaces any track inside: the user asked for that one.
  std::string picked;
};

// The notice for a video that ends up without a subtitle.
std::string no_sub_note(SubChoice const& choice, std::filesystem::path const& video);

struct ApplyResult {
  bool inside = false;              // a subtitle track is inside afterwards
  std::optional<std::string> note;  // a notice for the user
  SubAction action = SubAction::none;
};
ApplyResult apply_one(settings::Folders const& folders, std::filesystem::path const& video,
                      SubChoice const& choice, RemuxHooks const& hooks);

struct ChoiceResult {
  bool canceled = false;              // stopped part-way; `embedded` and `notes` are not set
  bool embedded = false;              // every video has a track (when embedding)
  std::vector<std::string> notes;     // distinct, in order
  SubAction action = SubAction::none;  // the last change made to a video
};
// Every video in turn, each under its lock.
ChoiceResult apply_sub_choice(settings::Folders const& folders, std::vector<std::string> const& videos,
                              SubChoice const& choice, RemuxHooks const& hooks, VideoLocks& locks);

struct Sidecars {
  std::vector<std::string> files;   // videos first, deleted subtitles gone
  int legacy = 0;                   // deleted ones that were in `adopted`
  std::optional<std::string> note;  // when a subtitle file could not be deleted
};
// Deletes the subtitle files among `files`.
Sidecars drop_sidecars(std::vector<std::string> const& files, std::set<std::string> const& adopted);

}  // namespace vellomi::subtitles
