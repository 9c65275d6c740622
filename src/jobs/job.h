#pragma once
// One download request for one address: what was asked, where it stands,
// what it produced. The job's own thread writes it; request threads read it
// only through as_dict() and snapshot_text(). Every write under `guard`
// stamps the job, so the list knows what changed without comparing.
//
// Two mutexes, always taken in this order and never the other way round:
//   `lock`  — makes "check canceled, then start a child process" one step, so a
//             cancel either comes first (nothing starts) or finds the process.
//   `guard` — guards every field the snapshot copies. Writers hold it only for
//             the moment of changing fields (see locked()/set_phase()), never
//             while waiting for a process, the network or another lock.
// Fields that only the job's thread writes may be read by that thread without
// `guard`; state and phase may also be written by cancel(), so read them with
// get_state()/get_phase() from the job's thread too.
#include <atomic>
#include <cstdint>
#include <deque>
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
#include <utility>
#include <vector>

#include "core/json.h"
#include "jobs/job_state.h"
#include "jobs/options.h"
#include "engine/engine_update.h"
#include "subtitles/names.h"
#include "subtitles/remux.h"

namespace vellomi::platform {
class ChildProcess;
struct SpawnOptions;
}  // namespace vellomi::platform

namespace vellomi::jobs {

class ChildRun;
class ChildRunner;

inline constexpr char SEP = '\x1f';

inline constexpr std::size_t LOG_KEEP = 40;
inline constexpr std::size_t ERROR_KEEP = 900;
// Caps on outside text a job keeps: one output line, a title, the error.
inline constexpr std::size_t LINE_CAP_BYTES = 64 * 1024;
inline constexpr std::size_t TITLE_CAP_CHARS = 1000;
inline constexpr std::size_t ERROR_CAP_BYTES = 8 * 1024;

// One change counter for a whole job list: every change of any of its jobs
// takes the counter's next value (see Job::count_changes).
using ChangeCounter = std::atomic<std::uint64_t>;

// The file kinds are the subtitle module's; jobs read them under these names.
using subtitles::has_sub_ext;
using subtitles::has_video_ext;
using subtitles::has_audio_ext;
using subtitles::lower_ext;
using subtitles::SUB_EXT;
using subtitles::VIDEO_EXT;

class Job {
 public:
  // opts: the options record shared by all jobs of one request; never changed
  // after queuing. Null: the defaults.
  Job(std::string url, OptionsPtr opts);
  Job(Job const&) = delete;
  Job& operator=(Job const&) = delete;

  std::string id;
  std::string url;
  OptionsPtr opts;
  double created = 0.0;
  JobState state = JobState::queued;
  std::string phase = "대기 중";
  std::string title;
  double percent = 0.0;
  double pct_base = 0.0;
  double pct_span = 100.0;
  double speed = 0.0;
  std::optional<long long> eta;
  long long downloaded = 0;
  long long total = 0;
  long long item = 0;
  long long items = 0;
  std::vector<std::string> files;
  std::string error;
  std::string warning;
  bool skipped = false;
  std::deque<std::string> log;
  std::shared_ptr<ChildRun> proc;  // guarded by `lock`
  std::atomic<bool> canceled{false};  // set by request_stop only
  bool embedded = false;
  std::string video_path;
  std::vector<std::string> video_paths;
  std::set<std::string> sub_stems;
  int legacy_subs = 0;
  subtitles::SubAction sub_action = subtitles::SubAction::none;
  std::set<std::string> adopted;
  std::vector<std::string> recovered;
  bool recover_failed = false;
  engine::EngineUpdate engine_result = engine::EngineUpdate::none;
  std::string engine_version;  // of the last run's tools, for its explanation
  bool retried = false;
  // When the job reached an end state (Unix seconds); none while it is queued
  // or running. A retry is a new job, so it has none until it ends again.
  std::optional<double> ended_at;
  // Partial files (".part", ".ytdl", streams before merging, the merge's
  // temporary) left in the job's work folder; they stay for a resuming
  // retry and go with the work folder when the job leaves the list.
  std::vector<std::string> partials;
  // Files the job moved into the download folder: besides adopted ones, the
  // only files there it may delete.
  std::set<std::string> made;
  // yt-dlp's id of each video by the path it is written under in the work
  // folder ("@I@").
  std::map<std::string, std::string> video_ids;
  // Who each of those videos is (see video_identity), by the same paths.
  std::map<std::string, std::string> video_identities;

  mutable std::mutex lock;
  mutable std::mutex guard;

  DownloadOptions const& options() const { return *opts; }

  // (video wanted, subtitle wanted).
  std::pair<bool, bool> wants() const { return {opts->wants_video(), opts->wants_subs()}; }
  // A video and its subtitle are wanted ("video_subs") and embed_subs is true.
  bool embed() const { return opts->embed(); }
  // A copy text of a subtitle (".txt", not the comment text " - 댓글.txt").
  static bool is_sub_text(std::filesystem::path const& path);
  // One stream fetched before merging ("title.f137.mp4"): never a video result.
  static bool is_intermediate(std::filesystem::path const& path);
  // The download folder: `outdir`, or the default one; resolved once the
  // job has run (see resolve_outdir).
  std::filesystem::path outdir() const;
  // Makes the download folder when missing and from now on names it by its
  // resolved path. Throws OSError with the user-facing text.
  std::filesystem::path resolve_outdir();
  // A path yt-dlp printed, relative to the work folder it runs in.
  std::string in_work(std::string const& path) const;
  bool untitled() const { return title == url; }

  // The snapshot sent by GET /api/jobs, copied under `guard`.
  Json as_dict() const;
  // The snapshot as JSON text, with the stamp of the change it shows. The
  // text is made again only after a change; until then the same bytes are shared.
  struct Text {
    std::uint64_t stamp = 0;
    std::shared_ptr<std::string const> json;
  };
  Text snapshot_text() const;
  // The stamp of the last change (see count_changes).
  std::uint64_t stamp() const;
  // From now on every write under `guard` stamps the job with the counter's
  // next value, this call included. Without a counter the job counts on its own.
  void count_changes(std::shared_ptr<ChangeCounter> counter);
  // Maps a stage percentage onto the overall one (takes `guard`).
  void set_pct(double p);
  // Applies one decoded output line of yt-dlp (takes `guard`).
  void feed(std::string_view line);

  // (something wanted was received, missing kinds "영상"/"자막" in order).
  std::pair<bool, std::vector<std::string>> check_outputs() const;
  // Takes over files of this job that already existed in the download folder.
  void adopt_existing();
  // After a run of yt-dlp: the finished files in the work folder become the
  // job's files, the partial ones its partials.
  void collect_work_files();

  // Runs f(*this) holding `guard`: for writers outside the job's thread or
  // for changing several snapshot fields together.
  template <class F>
  decltype(auto) locked(F&& f) {
    WriteScope g(*this);
    return f(*this);
  }
  template <class F>
  decltype(auto) locked(F&& f) const {
    std::lock_guard<std::mutex> g(guard);
    return f(*this);
  }
  void set_phase(std::string phase_text);
  void set_state(JobState new_state, std::string phase_text);
  JobState get_state() const;
  std::string get_phase() const;

  // Cancels the work: `canceled` for the checks between steps, and a stop
  // request that ends the waits and transfers of the steps at once.
  void request_stop() {
    canceled = true;
    stop_source_.request_stop();
  }
  std::stop_token stop_token() const { return stop_source_.get_token(); }

  // Under `lock`: when canceled, starts nothing and returns null; otherwise
  // starts the child through `runner` and stores it as `proc`. After the
  // lock is released a cancel that came in meanwhile kills the new tree.
  // Start failures throw.
  std::shared_ptr<ChildRun> start_child(ChildRunner& runner, platform::SpawnOptions const& options);
  // The same for a step that reads a real process itself (the remux, the
  // flat listing): the process, which `proc` then stands for.
  std::shared_ptr<platform::ChildProcess> start_process(platform::SpawnOptions const& options);
  // A process another part started for the job (the comment step's) becomes
  // `proc`; when the job was canceled first, its tree is killed instead.
  void take_process(std::shared_ptr<platform::ChildProcess> const& process);
  // The current child (under `lock`).
  std::shared_ptr<ChildRun> child() const;

  // Called after the state or the phase changed, outside every lock of the
  // job (the stored job list follows those changes, never the progress).
  // Set before the job is queued.
  void on_change(std::function<void()> fn) { on_change_ = std::move(fn); }
  // Called once, outside every lock of the job, when the job first reaches
  // an end state. Set before the job is queued.
  void on_end(std::function<void()> fn) { on_end_ = std::move(fn); }

 private:
  std::stop_source stop_source_;
  // Holds `guard`; on leaving, tells the owner of a state or phase change
  // once the guard is released.
  class WriteScope {
   public:
    explicit WriteScope(Job& job) : job_(job), hold_(job.guard) {}
    ~WriteScope();
    WriteScope(WriteScope const&) = delete;
    WriteScope& operator=(WriteScope const&) = delete;

   private:
    Job& job_;
    std::unique_lock<std::mutex> hold_;
  };
  std::function<void()> on_change_;
  std::function<void()> on_end_;
  bool end_seen_ = false;
  std::shared_ptr<ChangeCounter> counter_;
  std::uint64_t stamp_ = 1;
  mutable Text text_;
  JobState told_state_ = JobState::queued;
  std::string told_phase_ = "대기 중";
  std::size_t told_partials_ = 0;

  Json as_dict_locked() const;
  void add_file_locked(std::string const& path);
  void add_video_locked(std::string const& path);
  void log_line_locked(std::string const& line);
  void feed_machine_locked(char kind, std::vector<std::optional<Json>> const& f);

  // Set once by resolve_outdir; a leaf lock, so outdir() may be called
  // under any other.
  mutable std::mutex folder_mutex_;
  std::filesystem::path resolved_;
};

// Deletes the job's partial files (its work folder) and forgets them.
void remove_partials(Job& job);

// The videos yt-dlp reported for this job that exist as files
// with a video extension, first occurrence kept.
std::vector<std::string> target_videos(Job const& job);

}  // namespace vellomi::jobs
