#pragma once
// The job list and its workers: jobs start in the order they were queued, at
// most `concurrency` at once, and jobs of one video one after another.
//
// A set of workers (grown on demand up to `concurrency`) takes the
// earliest queued job whose video is not busy. When `concurrency` changes the
// set follows at once: new workers start for waiting jobs, and past the new
// number a worker leaves when its job has ended (a running job is never cut). A job whose video is busy
// waits in the queue without holding a worker, so jobs of other videos keep
// going; a cancelled queued job leaves the queue at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "jobs/job.h"
#include "jobs/job_list.h"
#include "jobs/work_parts.h"
#include "subtitles/remux.h"

namespace vellomi::jobs {

inline constexpr std::size_t MAX_JOBS = 80;
inline constexpr char WAITING_FOR_VIDEO[] = "같은 영상의 앞 작업이 끝나기를 기다리는 중";

// Removals remembered for answering "what changed since"; an older question
// gets the whole list.
inline constexpr std::size_t REMOVED_KEEP = 4096;

// One job that reached an end state, as a listener hears of it.
struct JobEnd {
  std::string id;
  std::string url;
  std::string title;
  JobState state = JobState::done;  // an end state
  std::string phase;  // the Korean line of how it ended
  // No job is queued or running any more (told once per batch).
  bool batch_over = false;
};

// The job list as JSON text pieces, for a reply that is only put together.
struct ListText {
  // Every change of a job or of the list takes a new version.
  std::uint64_t version = 0;
  // True when `jobs` holds only the jobs changed after the version asked
  // about; then `removed` and `order` are set too.
  bool changes_only = false;
  std::shared_ptr<std::string const> jobs;  // array of job snapshots
  std::string removed;  // array of ids removed after that version
  std::string order;    // array of every id in list order
};

// The video key of an address: the 11-character id after "?v=", "&v=",
// "{short host}/", "/shorts/", "/live/" or "/embed/"; else the trimmed address.
// `short_host` is the host of YouTube's short links (the service settings').
std::string video_key(std::string const& url, std::string const& short_host);

// Slots from a stored `concurrency`: its whole part, at least 1; 2 when it
// is not a number.
int concurrency_slots(Json const& value);

// Runs sweeps of yt-dlp's unpack folders some time after a forced kill, on
// one thread that the owner joins; pending sweeps are dropped at shutdown.
class DelayedSweeps {
 public:
  explicit DelayedSweeps(double delay_seconds);
  ~DelayedSweeps();
  DelayedSweeps(DelayedSweeps const&) = delete;
  DelayedSweeps& operator=(DelayedSweeps const&) = delete;

  void schedule();

 private:
  void run();
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> delay_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::multiset<Clock::time_point> due_;
  bool stopping_ = false;
  std::thread thread_;  // started on the first schedule()
};

class Manager {
 public:
  // settings, tools: the program's records every job uses. parts: the waits
  // and the engine update the jobs use; the per-file video locks are the
  // manager's own unless given. The kept job list is read back here: jobs
  // that were queued or running come back "중단됨".
  Manager(settings::ProgramSettings& settings, tools::ToolCache& tools, int concurrency, WorkParts parts = {});
  // Cancels every job, kills their process trees and joins the workers.
  ~Manager();
  Manager(Manager const&) = delete;
  Manager& operator=(Manager const&) = delete;

  // The configuration file of the settings it was built with.
  settings::ConfigFile& config() { return parts_.settings->config(); }

  std::shared_ptr<Job> add(std::string const& url, OptionsPtr opts);
  std::shared_ptr<Job> get(std::string const& id) const;
  Json snapshot() const;
  // The list as text: every job, or with `since` a version still answerable
  // (not newer than the current one, not older than the removals kept) only
  // what changed after it. A job's text is made once per change.
  ListText list_text(std::optional<std::uint64_t> since = std::nullopt) const;
  std::uint64_t version() const { return counter_->load(); }
  // Called once per job that reaches an end state, on the thread that ended
  // it and outside the manager's locks; never during shutdown. The listener
  // must not cancel or remove jobs.
  void on_job_ended(std::function<void(JobEnd const&)> listener);
  // A video already saved for `url` with these options: the first video
  // file of a finished job of the same address (or the same YouTube
  // video) still in its folder, else one the file index knows in the
  // folder the options name. None when the options fetch no video.
  std::optional<std::filesystem::path> saved_video(std::string const& url, DownloadOptions const& opts) const;
  // The download folders of this run's jobs and of the last run's: where the
  // files the screen may ask to show lie.
  std::vector<std::filesystem::path> download_folders() const;
  void cancel(std::string const& id);
  void remove(std::string const& id);
  void clear_finished();

  enum class RetryResult { queued, unknown, active };
  // Queues a finished job again in its place in the list, with its own
  // options (the API key from the configuration, cookies for this run only).
  RetryResult retry(std::string const& id, std::string const& cookies = {});
  // Queues again every job the last run left "중단됨", in list order; their ids.
  std::vector<std::string> retry_interrupted();
  // Waits until the kept job list holds every change so far.
  void flush_list();
  // Cancels every job and stops every running child process tree; no sweep
  // is scheduled. Queued jobs end "canceled" at once.
  void shutdown_all();

  int slots() const;
  // Takes effect at once (see above); at least 1.
  void set_slots(int concurrency);
  // Worker threads that have not left (never more than slots() once the
  // jobs above a lowered number have ended).
  int workers() const;
  // Waits until no job is queued or working.
  bool wait_idle(double seconds);

  // Keeps the video of `url` busy while the hold lives, as a working job
  // would: jobs of that video wait behind it.
  class VideoHold {
   public:
    VideoHold(VideoHold&& other) noexcept : manager_(other.manager_), key_(std::move(other.key_)) {
      other.manager_ = nullptr;
    }
    VideoHold(VideoHold const&) = delete;
    VideoHold& operator=(VideoHold const&) = delete;
    VideoHold& operator=(VideoHold&&) = delete;
    ~VideoHold();

   private:
    friend class Manager;
    VideoHold(Manager* manager, std::string key) : manager_(manager), key_(std::move(key)) {}
    Manager* manager_;
    std::string key_;
  };
  // Waits until the video is free and no job of it is queued, then holds it.
  VideoHold hold_video(std::string const& url);

 private:
  struct Entry {
    std::shared_ptr<Job> job;
    std::string key;
  };
  struct Worker;
  void worker_loop(Worker& self);
  // Under queue_mutex_: the earliest queued job whose video is free.
  std::deque<Entry>::iterator next_ready();
  void release_video(std::string const& key);
  // Under queue_mutex_.
  void start_workers_if_needed();
  // Under queue_mutex_: joins the workers that have left.
  void join_left_workers();
  void watch(std::shared_ptr<Job> const& job);
  void job_ended(Job const& job);
  // Under lock_: a removal from the list, remembered for list_text.
  void note_removed_locked(std::string const& id);
  void enqueue(std::shared_ptr<Job> const& job);
  void list_changed();
  Json stored_records() const;
  void note_folder(Job const& job);
  // Jobs that left the list: their partial files go, and the kept list follows.
  void forget(std::vector<std::shared_ptr<Job>> const& gone);

  subtitles::VideoLocks video_locks_;
  WorkParts parts_;
  DelayedSweeps sweeps_;

  std::shared_ptr<ChangeCounter> counter_ = std::make_shared<ChangeCounter>(0);

  mutable std::mutex lock_;                 // guards jobs_ and the removals
  std::vector<std::shared_ptr<Job>> jobs_;  // insertion order
  std::deque<std::pair<std::uint64_t, std::string>> removed_;  // (version, id), oldest first
  std::uint64_t answerable_from_ = 0;  // the oldest version list_text can answer from
  // The ids in list order as text, made again when the order changed.
  std::uint64_t order_mark_ = 1;
  mutable std::uint64_t order_text_mark_ = 0;
  mutable std::string order_text_;

  // The whole jobs array as of one version, reused while nothing changes
  // (taken after lock_ when both are held).
  mutable std::mutex text_mutex_;
  mutable std::uint64_t full_version_ = 0;
  mutable std::shared_ptr<std::string const> full_text_;

  std::mutex ends_mutex_;  // guards the three below
  std::function<void(JobEnd const&)> ended_listener_;
  bool batch_told_ = false;
  bool quiet_ = false;  // shutting down

  mutable std::mutex queue_mutex_;  // guards everything below
  std::condition_variable queue_cv_;
  int slots_;
  std::deque<Entry> queue_;         // waiting jobs, in queue order
  std::set<std::string> busy_;      // videos with a working job or a hold
  int idle_workers_ = 0;
  int working_ = 0;
  bool stopping_ = false;
  struct Worker {
    std::thread thread;
    bool left = false;  // its loop has returned; join_left_workers joins it
  };
  std::list<Worker> workers_;
  int live_workers_ = 0;  // those that have not left
  std::vector<std::shared_ptr<Job>> leaving_;  // removed while working

  // Download folders of this run and of the last one (guarded by lock_).
  std::vector<std::string> folders_;
  std::vector<std::string> last_folders_;

  std::unique_ptr<JobListWriter> list_writer_;  // none when no list is kept
};

}  // namespace vellomi::jobs
