/*
 * Runs download jobs on a pool of worker threads and answers questions about the job list. add()
 * and retry() put a job into the list and the queue; a worker takes the first entry whose video is
 * not busy, runs it and releases the video. lock_ guards the list with its folders and removals,
 * queue_mutex_ the queue, busy videos and workers, ends_mutex_ the news about ended jobs.
 * queue_mutex_ is not taken here while lock_ is held. Changes draw versions from one shared
 * counter, which lets list_text() send differences. shutdown_all() freezes the stored list before
 * it cancels anything, and the destructor then joins the workers.
 */
#include "jobs/manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <thread>

#include <re2/re2.h>

#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "history/history.h"
#include "jobs/names.h"
#include "jobs/outcome.h"
#include "jobs/pipeline.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "settings/cleanup.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings/folders.h"
#include "settings/services.h"
#include "tools/child.h"

namespace vellomi::jobs {

namespace {

namespace fs = std::filesystem;

bool is_finished(JobState state) { return is_end_state(state); }

void append_text_array(std::string& out, std::vector<std::string> const& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += dump_json(Json(texts[i]));
  }
  out += ']';
}

// Failures of the work stop here and become the job's own result; an exception leaving the
// worker's thread function would end the whole program.
void run_job(Job& job, WorkParts const& parts) {
  try {
    if (parts.run)
      parts.run(job);
    else
      download_locked(job, parts);
  } catch (...) {
    finish_after_failure(job, describe_current_failure());
  }
  finish_leftover(job);
}

history::Entry history_entry(Job const& job) {
  return job.locked([](Job const& j) {
    // A restored record may lack an end time; the present moment stands in for it.
    return history::Entry{.title = j.title, .url = j.url, .files = j.files,
                          .ended_at = j.ended_at.value_or(now_seconds()),
                          .outcome = std::string(state_text(j.state))};
  });
}

// The history is a record beside the list: failing to keep one never fails a job.
void keep_in_history(history::History* history, Job const& job) {
  if (!history) return;
  try {
    history->add(history_entry(job));
  } catch (...) {
  }
}

}  // namespace

// Jobs with equal keys never run at the same time. An address with "?v=abcdefghijk" gives
// abcdefghijk, and so does a "/shorts/" one, so both wait for each other; without such an id the
// trimmed address is the key.
std::string video_key(std::string const& url, std::string const& short_host) {
  std::string host = RE2::QuoteMeta(short_host);
  RE2 re("(?:[?&]v=|" + host + "/|/shorts/|/live/|/embed/)([A-Za-z0-9_-]{11})");
  std::string key;
  if (re.ok() && RE2::PartialMatch(url, re, &key)) return key;
  return trim(url);
}

// The result stays within 1 to 1000000: 2.9 gives 2, "3" gives 3, 0 gives 1. Text that is not
// wholly a number, such as "3x", keeps the default of 2.
int concurrency_slots(Json const& value) {
  double n = 2;
  if (value.is_number()) {
    n = value.get<double>();
  } else if (value.is_string()) {
    std::string s = trim(value.get<std::string>());
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (!s.empty() && end == s.c_str() + s.size()) n = static_cast<double>(v);
  }
  if (!std::isfinite(n)) return 2;
  if (n < 1) return 1;
  if (n > 1000000) return 1000000;
  return static_cast<int>(n);
}

DelayedSweeps::DelayedSweeps(double delay_seconds) : delay_(std::max(0.0, delay_seconds)) {}

DelayedSweeps::~DelayedSweeps() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DelayedSweeps::schedule() {
  std::lock_guard<std::mutex> g(mutex_);
  if (stopping_) return;
  due_.insert(Clock::now() + std::chrono::duration_cast<Clock::duration>(delay_));
  // The thread is started by the first request, so a run without forced kills never has one.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_all();
}

void DelayedSweeps::run() {
  std::unique_lock<std::mutex> g(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      cv_.wait(g);
      continue;
    }
    auto first = *due_.begin();
    if (Clock::now() < first) {
      cv_.wait_until(g, first);
      continue;
    }
    // Taken out before the mutex is released, so the sweep runs once and schedule() need not wait
    // for it.
    due_.erase(due_.begin());
    g.unlock();
    try {
      settings::sweep_ytdlp_temp();
    } catch (...) {
    }
    g.lock();
  }
}

Manager::Manager(settings::ProgramSettings& settings, tools::ToolCache& tools, int concurrency, WorkParts parts)
    : parts_(std::move(parts)), sweeps_(parts_.timings.sweep_delay), slots_(std::max(1, concurrency)) {
  parts_.settings = &settings;
  parts_.tools = &tools;
  if (!parts_.runner) parts_.runner = process_runner(tools);
  if (!parts_.video_locks) parts_.video_locks = &video_locks_;
  fs::path file = parts_.job_list ? *parts_.job_list : default_job_list(settings.folders());
  // An empty path turns storing off: nothing is restored, swept or imported, and list_writer_
  // stays null.
  if (file.empty()) return;
  auto stored = load_job_list(file, settings.notices());
  auto& restored = stored.jobs;
  // Drops the oldest, at the front. Because `listed` is built after this, the work folders of
  // dropped jobs count as unlisted below.
  if (restored.size() > MAX_JOBS)
    restored.erase(restored.begin(), restored.end() - static_cast<long>(MAX_JOBS));
  // Temporary files of writes that a killed program left: in the data
  // folder and in every folder written to in the last two runs.
  std::set<fs::path> swept = {file.parent_path()};
  for (auto const& f : stored.folders) swept.insert(path_from_utf8(f));
  for (auto const& f : stored.last_folders) swept.insert(path_from_utf8(f));
  for (auto const& job : restored) swept.insert(job->outdir());
  std::set<std::string> listed;
  for (auto const& job : restored) listed.insert(job->id);
  for (auto const& folder : swept) {
    try {
      settings::sweep_tmp(folder);
      // Work folders of jobs no list holds any more (a list kept aside
      // included): nothing can resume them.
      settings::sweep_work_folders(folder, listed);
    } catch (...) {
    }
  }
  // This run's folders start empty and the previous run's move to last_folders_, so a folder used
  // in run 1 is still swept at the start of runs 2 and 3.
  last_folders_ = std::move(stored.folders);
  for (auto const& job : restored) watch(job);
  if (parts_.history) {
    std::vector<history::Entry> ended;
    // Interrupted jobs are left out, as they have not ended for the user.
    for (auto const& job : restored)
      if (job->get_phase() != INTERRUPTED_PHASE) ended.push_back(history_entry(*job));
    std::stable_sort(ended.begin(), ended.end(), [](auto const& a, auto const& b) { return a.ended_at < b.ended_at; });
    try {
      parts_.history->import_once(ended);
    } catch (...) {
    }
  }
  jobs_ = std::move(restored);
  list_writer_ = std::make_unique<JobListWriter>(file, [this] { return stored_records(); });
  // Jobs that were running are kept as interrupted from now on.
  list_writer_->changed();
}

// Must come before the job is queued. The end callback holds a plain pointer: a shared_ptr stored
// inside the job it points to would keep that job alive forever.
void Manager::watch(std::shared_ptr<Job> const& job) {
  job->on_change([this] { list_changed(); });
  Job* raw = job.get();
  job->on_end([this, raw] { job_ended(*raw); });
  job->count_changes(counter_);
}

void Manager::on_job_ended(std::function<void(JobEnd const&)> listener) {
  std::lock_guard<std::mutex> g(ends_mutex_);
  ended_listener_ = std::move(listener);
}

// Tells the history and the listener that a job ended. Takes ends_mutex_, then lock_, then each
// job's guard, so code holding lock_ must not wait for ends_mutex_. The batch is over when no
// other listed job is queued or running; enqueue() re-arms that news.
void Manager::job_ended(Job const& job) {
  bool shutting_down = false;
  {
    std::lock_guard<std::mutex> g(ends_mutex_);
    shutting_down = quiet_;
  }
  // Jobs cancelled by shutting down come back "중단됨"; they have not ended for the user.
  if (!shutting_down) keep_in_history(parts_.history, job);
  JobEnd end = job.locked([](Job const& j) { return JobEnd{j.id, j.url, j.title, j.state, j.phase}; });
  std::function<void(JobEnd const&)> listener;
  {
    std::lock_guard<std::mutex> g(ends_mutex_);
    if (quiet_ || !ended_listener_) return;
    listener = ended_listener_;
    bool busy = false;
    {
      std::lock_guard<std::mutex> l(lock_);
      for (auto const& j : jobs_) busy = busy || (j.get() != &job && !is_finished(j->get_state()));
    }
    // Two jobs ending together must not both say the batch is over.
    if (!busy && !batch_told_) {
      batch_told_ = true;
      end.batch_over = true;
    }
  }
  // Called on a copy with both mutexes released, so the listener may call back into the manager.
  listener(end);
}

// Needs lock_. A removal takes a version like any change, so pollers notice it. When an old entry
// is dropped, its version becomes the earliest `since` still answerable: whoever asks from before
// it may have missed that removal and gets the full list.
void Manager::note_removed_locked(std::string const& id) {
  ++order_mark_;
  removed_.emplace_back(++*counter_, id);
  while (removed_.size() > REMOVED_KEEP) {
    answerable_from_ = removed_.front().first;
    removed_.pop_front();
  }
}

// Answers with the full list, or with the changes after `since`. At version 12 with `since` 10,
// jobs stamped 9, 11 and 12 give the last two, plus removals after 10 and the current order of
// ids. No `since`, one too old, or one above the counter, as after a restart, brings the full
// list.
ListText Manager::list_text(std::optional<std::uint64_t> since) const {
  ListText out;
  // Read first: whatever changes after this is shown again next time.
  out.version = counter_->load();
  std::vector<std::shared_ptr<Job>> all;
  std::vector<std::string> gone;
  {
    std::lock_guard<std::mutex> g(lock_);
    out.changes_only = since && *since <= out.version && *since >= answerable_from_;
    if (out.changes_only) {
      for (auto const& [version, id] : removed_)
        if (version > *since) gone.push_back(id);
      if (order_text_mark_ != order_mark_) {
        std::vector<std::string> ids;
        ids.reserve(jobs_.size());
        for (auto const& job : jobs_) ids.push_back(job->id);
        order_text_.clear();
        append_text_array(order_text_, ids);
        order_text_mark_ = order_mark_;
      }
      out.order = order_text_;
    }
    if (!out.changes_only) {
      std::lock_guard<std::mutex> t(text_mutex_);
      // While the version stands, full requests share one text instead of joining it again.
      if (full_text_ && full_version_ == out.version) {
        out.jobs = full_text_;
        return out;
      }
    }
    // Every change takes a new version: asked about the current one, nothing changed.
    if (!out.changes_only || *since < out.version) all = jobs_;
  }
  if (out.changes_only) append_text_array(out.removed, gone);
  if (out.changes_only && *since == out.version) {
    static auto const none = std::make_shared<std::string const>("[]");
    out.jobs = none;
    return out;
  }
  std::vector<Job::Text> texts;
  texts.reserve(all.size());
  // Two brackets, then each job's text with one byte for its comma.
  std::size_t bytes = 2;
  for (auto const& job : all) {
    Job::Text t = job->snapshot_text();
    if (out.changes_only && t.stamp <= *since) continue;
    bytes += t.json->size() + 1;
    texts.push_back(std::move(t));
  }
  std::string list;
  list.reserve(bytes);
  list += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) list += ',';
    list += *texts[i].json;
  }
  list += ']';
  auto shared = std::make_shared<std::string const>(std::move(list));
  if (!out.changes_only) {
    std::lock_guard<std::mutex> g(text_mutex_);
    // A slower request with an older version must not replace a newer text.
    if (!full_text_ || full_version_ < out.version) {
      full_version_ = out.version;
      full_text_ = shared;
    }
  }
  out.jobs = std::move(shared);
  return out;
}

// May run while a worker holds queue_mutex_, since set_phase() can lead here, so it must not take
// that mutex.
void Manager::list_changed() {
  if (list_writer_) list_writer_->changed();
}

void Manager::flush_list() {
  if (list_writer_) list_writer_->flush();
}

// Called on the writer's thread. The records are built from a copy of the list, so lock_ is not
// held while every job is converted.
Json Manager::stored_records() const {
  std::vector<std::shared_ptr<Job>> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    all = jobs_;
  }
  Json list = Json::array();
  for (auto const& j : all) list.push_back(stored_record(*j));
  std::lock_guard<std::mutex> g(lock_);
  return Json{{"jobs", list}, {"folders", folders_}, {"last_folders", last_folders_}};
}

std::optional<std::filesystem::path> Manager::saved_video(std::string const& url, DownloadOptions const& opts) const {
  if (!opts.wants_video()) return std::nullopt;
  std::string const& short_host = parts_.settings->services().youtube_short_host;
  std::string const yt = youtube_id_of(url, short_host);
  std::vector<std::shared_ptr<Job>> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    all = jobs_;
  }
  // Newest first, and a file counts only while it is still on disk as a regular file; a symbolic
  // link does not. Without a match among the jobs, the download folder itself is asked.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    auto const& job = *it;
    bool const same = job->url == url || (!yt.empty() && youtube_id_of(job->url, short_host) == yt);
    if (!same) continue;
    auto files =
        job->locked([](Job const& j) { return j.state == JobState::done ? j.files : std::vector<std::string>{}; });
    for (auto const& f : files) {
      fs::path p = path_from_utf8(f);
      std::error_code ec;
      if (has_video_ext(p) && !Job::is_intermediate(p) && fs::is_regular_file(fs::symlink_status(p, ec))) return p;
    }
  }
  std::error_code ec;
  fs::path folder = opts.outdir.empty() ? settings::default_outdir() : path_from_utf8(opts.outdir);
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  return saved_video_of(*parts_.settings, url, real);
}

std::vector<std::filesystem::path> Manager::download_folders() const {
  std::vector<std::filesystem::path> out;
  std::lock_guard<std::mutex> g(lock_);
  for (auto const* list : {&folders_, &last_folders_})
    for (auto const& folder : *list) out.push_back(path_from_utf8(folder));
  for (auto const& job : jobs_) out.push_back(job->outdir());
  return out;
}

void Manager::note_folder(Job const& job) {
  std::string folder = path_to_utf8(job.outdir());
  std::lock_guard<std::mutex> g(lock_);
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(folder);
}

// The jobs must already be out of the list. The stored list is rewritten even when `gone` is
// empty, which add() relies on.
void Manager::forget(std::vector<std::shared_ptr<Job>> const& gone) {
  for (auto const& job : gone) {
    // A job still working stops first, so nothing writes its partial files.
    if (!is_finished(job->get_state())) continue;
    remove_partials(*job);
  }
  list_changed();
}

Manager::~Manager() {
  shutdown_all();
  {
    std::lock_guard<std::mutex> g(queue_mutex_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  for (auto& w : workers_) w.thread.join();
}

// Needs queue_mutex_. Threads are added only for work that exists: with 3 slots, one job running,
// one queued and one live worker, demand is 2 and one thread starts; had an idle worker been
// there, none would.
void Manager::start_workers_if_needed() {
  join_left_workers();
  auto const demand = static_cast<std::size_t>(working_) + queue_.size();
  while (live_workers_ < slots_ && static_cast<std::size_t>(live_workers_) < demand) {
    // The thread keeps a reference to its Worker, so workers_ must not move its elements.
    Worker& w = workers_.emplace_back();
    ++live_workers_;
    w.thread = std::thread([this, &w] { worker_loop(w); });
  }
}

void Manager::join_left_workers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->left) {
      ++it;
      continue;
    }
    // Its loop returned under this same lock: the thread is only ending.
    it->thread.join();
    it = workers_.erase(it);
  }
}

int Manager::slots() const {
  std::lock_guard<std::mutex> g(queue_mutex_);
  return slots_;
}

// Lowering never interrupts a job: going from 4 to 2 with four busy workers, the first two to
// finish leave and the other two stay.
void Manager::set_slots(int concurrency) {
  std::lock_guard<std::mutex> g(queue_mutex_);
  slots_ = std::max(1, concurrency);
  if (stopping_) return;
  start_workers_if_needed();
  queue_cv_.notify_all();  // idle workers past the number leave
}

// Needs queue_mutex_. With video A busy and the queue A, B, job B overtakes, while jobs of one
// video keep their order.
std::deque<Manager::Entry>::iterator Manager::next_ready() {
  return std::find_if(queue_.begin(), queue_.end(),
                      [&](Entry const& e) { return !busy_.count(e.key); });
}

// Holds queue_mutex_ except while a job runs, partial files are deleted or memory is returned.
// After each of these the loop tests everything anew.
void Manager::worker_loop(Worker& self) {
  std::unique_lock<std::mutex> g(queue_mutex_);
  for (;;) {
    // Past a lowered number, a worker leaves between jobs.
    if (!stopping_ && live_workers_ > slots_) {
      --live_workers_;
      self.left = true;
      return;
    }
    auto it = stopping_ ? queue_.end() : next_ready();
    if (it == queue_.end()) {
      if (stopping_) return;
      queue_cv_.wait(g);
      continue;
    }
    Entry entry = std::move(*it);
    queue_.erase(it);
    // Marked before the mutex is released, or another worker could start a job of the same video.
    busy_.insert(entry.key);
    ++working_;
    // Later jobs of this video now wait for this one.
    for (auto const& e : queue_)
      if (e.key == entry.key) e.job->set_phase(WAITING_FOR_VIDEO);
    g.unlock();
    run_job(*entry.job, parts_);
    g.lock();
    // Removed while it worked: now that it has ended, its partial files go.
    auto gone = std::find(leaving_.begin(), leaving_.end(), entry.job);
    if (gone != leaving_.end()) {
      leaving_.erase(gone);
      g.unlock();
      remove_partials(*entry.job);
      g.lock();
    }
    // Let go here, so this worker no longer keeps a removed job alive when memory is returned
    // below.
    entry.job.reset();
    --working_;
    release_video(entry.key);
    if (working_ == 0 && queue_.empty()) {
      // The last job has ended: what it and the requests about it freed goes
      // back to the system instead of waiting in the heaps for the next one.
      g.unlock();
      platform::return_free_memory();
      g.lock();
    }
  }
}

// Under queue_mutex_.
void Manager::release_video(std::string const& key) {
  busy_.erase(key);
  for (auto const& e : queue_) {
    if (e.key != key) continue;
    // Only a job still showing the waiting text is reset. When several wait for one video all are
    // reset, and the worker that takes the first marks the rest again.
    e.job->locked([](Job& j) {
      if (j.state == JobState::queued && j.phase == WAITING_FOR_VIDEO) j.phase = "대기 중";
    });
  }
  // Workers, hold_video() and wait_idle() sleep on the same condition variable; waking just one
  // could pick a sleeper that cannot proceed.
  queue_cv_.notify_all();
}

Manager::VideoHold::~VideoHold() {
  if (!manager_) return;
  std::lock_guard<std::mutex> g(manager_->queue_mutex_);
  manager_->release_video(key_);
}

// Blocks until no job of this video is running or queued, then marks it busy as a worker would.
// Jobs added meanwhile wait until the hold is destroyed.
Manager::VideoHold Manager::hold_video(std::string const& url) {
  std::string key = video_key(url, parts_.settings->services().youtube_short_host);
  std::unique_lock<std::mutex> g(queue_mutex_);
  queue_cv_.wait(g, [&] {
    return !busy_.count(key) &&
           std::none_of(queue_.begin(), queue_.end(), [&](Entry const& e) { return e.key == key; });
  });
  busy_.insert(key);
  return VideoHold(this, key);
}

std::shared_ptr<Job> Manager::add(std::string const& url, OptionsPtr opts) {
  auto job = std::make_shared<Job>(url, std::move(opts));
  watch(job);
  note_folder(*job);
  std::vector<std::shared_ptr<Job>> dropped;
  {
    std::lock_guard<std::mutex> g(lock_);
    jobs_.push_back(job);
    ++order_mark_;
    if (jobs_.size() > MAX_JOBS) {
      std::size_t excess = jobs_.size() - MAX_JOBS;
      std::vector<std::shared_ptr<Job>> kept;
      for (auto& j : jobs_) {
        // Oldest finished jobs go first: one over the limit, the list running, done, done loses
        // its second entry. Active jobs are never dropped, so the list can stay above the limit.
        if (excess > 0 && is_finished(j->get_state())) {
          --excess;
          dropped.push_back(j);
          note_removed_locked(j->id);
          continue;
        }
        kept.push_back(j);
      }
      jobs_ = std::move(kept);
    }
  }
  // Called even when nothing was dropped, because it also asks for the write that stores the new
  // job.
  forget(dropped);
  enqueue(job);
  return job;
}

void Manager::enqueue(std::shared_ptr<Job> const& job) {
  {
    std::lock_guard<std::mutex> g(ends_mutex_);
    batch_told_ = false;  // a new batch begins or goes on
  }
  std::string key = video_key(job->url, parts_.settings->services().youtube_short_host);
  std::lock_guard<std::mutex> g(queue_mutex_);
  // After shutdown has begun no worker would take the job, so it ends as canceled at once.
  if (stopping_) {
    job->request_stop();
    finish_canceled(*job);
    return;
  }
  if (busy_.count(key)) job->set_phase(WAITING_FOR_VIDEO);
  queue_.push_back({job, std::move(key)});
  start_workers_if_needed();
  queue_cv_.notify_all();
}

Manager::RetryResult Manager::retry(std::string const& id, std::string const& cookies) {
  // Read before the list is locked: the key may come from the keyring, which
  // can take seconds, and the job list's readers wait on that lock.
  DownloadOptions const saved = read_options(parts_.settings->config().load());
  std::shared_ptr<Job> fresh;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](auto const& j) { return j->id == id; });
    if (it == jobs_.end()) return RetryResult::unknown;
    auto const& old = *it;
    if (!is_finished(old->get_state())) return RetryResult::active;
    DownloadOptions opts = kept_options(old->options());
    opts.yt_api_key = saved.yt_api_key;
    // The login kept in the settings today, not the one of the first run.
    opts.login_browser = saved.login_browser;
    opts.cookies_file = saved.cookies_file;
    opts.cookies = cookies;
    fresh = std::make_shared<Job>(old->url, std::make_shared<DownloadOptions const>(std::move(opts)));
    // The new job takes over id and position, so the order text stays valid and its fresh stamp is
    // what shows pollers the change. `old` refers to the list slot; everything needed from it is
    // read before the slot is overwritten.
    fresh->id = old->id;
    // Partial files of the earlier run are the ones this run resumes.
    fresh->partials = old->locked([](Job const& j) { return j.partials; });
    watch(fresh);
    *it = fresh;
  }
  note_folder(*fresh);
  list_changed();
  enqueue(fresh);
  return RetryResult::queued;
}

// Ids are collected first because retry() takes lock_ itself, and the mutex cannot be locked twice
// by one thread.
std::vector<std::string> Manager::retry_interrupted() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto const& job : jobs_) {
      bool interrupted =
          job->locked([](Job const& j) { return j.state == JobState::error && j.phase == INTERRUPTED_PHASE; });
      if (interrupted) ids.push_back(job->id);
    }
  }
  std::vector<std::string> queued;
  for (auto const& id : ids)
    if (retry(id) == RetryResult::queued) queued.push_back(id);
  return queued;
}

std::shared_ptr<Job> Manager::get(std::string const& id) const {
  std::lock_guard<std::mutex> g(lock_);
  for (auto const& j : jobs_)
    if (j->id == id) return j;
  return nullptr;
}

Json Manager::snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  Json list = Json::array();
  for (auto const& j : jobs_) list.push_back(j->as_dict());
  return list;
}

// The stop request comes first. start_child() checks it under the job's `lock`, so either it
// starts nothing or the process is visible below. With no process, as for a job just taken out of
// the queue, the end state is set here.
void Manager::cancel(std::string const& id) {
  auto job = get(id);
  if (!job) return;
  job->request_stop();
  {
    // A queued job gives up its place at once.
    std::lock_guard<std::mutex> g(queue_mutex_);
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](Entry const& e) { return e.job == job; });
    if (it != queue_.end()) {
      queue_.erase(it);
      queue_cv_.notify_all();
    }
  }
  std::shared_ptr<ChildRun> proc;
  {
    std::lock_guard<std::mutex> l(job->lock);
    if (!job->proc) finish_canceled_if_active(*job);
    proc = job->proc;
  }
  if (proc && proc->running()) {
    proc->kill_tree();
    // A forced kill keeps yt-dlp from removing its unpack folder.
    sweeps_.schedule();
  }
}

void Manager::remove(std::string const& id) {
  cancel(id);
  std::vector<std::shared_ptr<Job>> gone;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Keeps the order of the remaining jobs and gathers the removed one at the end, where it is
    // cut off.
    auto at = std::stable_partition(jobs_.begin(), jobs_.end(), [&](auto const& j) { return j->id != id; });
    gone.assign(at, jobs_.end());
    jobs_.erase(at, jobs_.end());
    for (auto const& job : gone) note_removed_locked(job->id);
  }
  // The job's thread may still be ending; its partial files go once it has.
  for (auto const& job : gone) {
    if (!is_finished(job->get_state())) {
      std::lock_guard<std::mutex> g(queue_mutex_);
      // worker_loop() looks here after the run and deletes the partial files that forget() skips.
      leaving_.push_back(job);
    }
  }
  forget(gone);
}

void Manager::clear_finished() {
  std::vector<std::shared_ptr<Job>> gone;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto at = std::stable_partition(jobs_.begin(), jobs_.end(),
                                    [](auto const& j) { return !is_finished(j->get_state()); });
    gone.assign(at, jobs_.end());
    jobs_.erase(at, jobs_.end());
    for (auto const& job : gone) note_removed_locked(job->id);
  }
  forget(gone);
}

// Ends all work without waiting for the workers. A second call, such as the destructor's, does no
// harm: the writer ignores the request and the queue is already empty.
void Manager::shutdown_all() {
  {
    std::lock_guard<std::mutex> g(ends_mutex_);
    quiet_ = true;  // ends caused by shutting down are nobody's news
  }
  // The list keeps the jobs as they were before these cancels, with the
  // progress they had (progress alone never asks for a write).
  if (list_writer_) {
    list_writer_->changed();
    list_writer_->stop();
  }
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> g(queue_mutex_);
    stopping_ = true;
    // Taken out whole, so the canceled jobs can be finished without holding queue_mutex_.
    dropped.swap(queue_);
    queue_cv_.notify_all();
  }
  for (auto const& e : dropped) {
    e.job->request_stop();
    finish_canceled(*e.job);
  }
  std::vector<std::shared_ptr<Job>> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    all = jobs_;
  }
  // Killed in parallel, so shutdown waits for the slowest process tree rather than for the sum of
  // them.
  std::vector<std::future<void>> kills;
  for (auto const& job : all) {
    job->request_stop();
    auto proc = job->child();
    if (proc && proc->running()) kills.push_back(std::async(std::launch::async, [proc] { proc->kill_tree(); }));
  }
  for (auto& k : kills) k.wait();
}

int Manager::workers() const {
  std::lock_guard<std::mutex> g(queue_mutex_);
  return live_workers_;
}

// False when the time runs out first. A video held through hold_video() does not count as work.
bool Manager::wait_idle(double seconds) {
  std::unique_lock<std::mutex> g(queue_mutex_);
  return queue_cv_.wait_for(g, std::chrono::duration<double>(seconds),
                            [&] { return queue_.empty() && working_ == 0; });
}

}  // namespace vellomi::jobs
