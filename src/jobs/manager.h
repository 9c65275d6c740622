#pragma once
// The job list: one thread per job, one URL lock per video, at most
// `concurrency` jobs working at once.
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "core/json.h"
#include "jobs/job.h"
#include "jobs/work_parts.h"

namespace vellomi::jobs {

inline constexpr std::size_t MAX_JOBS = 80;

// The video key of an address: the 11-character id after "?v=", "&v=",
// "{short host}/", "/shorts/", "/live/" or "/embed/"; else the trimmed address.
std::string video_key(std::string const& url);
// The process-wide lock of the address's video (created on first use, never
// removed). Timed, because a waiting job looks up every half second whether
// it was canceled.
std::timed_mutex& url_lock(std::string const& url);
// The short mutex that guards the maps of URL locks and per-file video locks.
std::mutex& video_locks_guard();

// Slots from a stored `concurrency`: its whole part, at least 1; 2 when it
// is not a number.
int concurrency_slots(Json const& value);

class Manager {
 public:
  explicit Manager(int concurrency, WorkParts parts = {});
  // Cancels every job and waits (bounded) for their threads, so a test's
  // folders outlive the processes that write into them.
  ~Manager();
  Manager(Manager const&) = delete;
  Manager& operator=(Manager const&) = delete;

  std::shared_ptr<Job> add(std::string const& url, std::shared_ptr<Json const> opts);
  std::shared_ptr<Job> get(std::string const& id) const;
  Json snapshot() const;
  void cancel(std::string const& id);
  void remove(std::string const& id);
  void clear_finished();
  // Stops every job's child process tree; no sweep is scheduled.
  void shutdown_all();

  int slots() const { return slots_; }
  // Waits until every job thread started by this manager has ended.
  bool wait_idle(double seconds);

 private:
  struct Shared;
  int slots_;
  std::shared_ptr<Shared> shared_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Job>> jobs_;  // insertion order
};

// Creates MANAGER, reading `concurrency` from the saved configuration once.
void init_manager();
// MANAGER (created on first use when init_manager was not called).
Manager& manager();

}  // namespace vellomi::jobs
