#pragma once
// Engine upkeep as one owned part of the program: the maintenance task (the
// engine's self-update or the ffmpeg installation, one at a time), the
// automatic engine update of job recovery, and the engine update check. Every
// thread it starts is joined before it is destroyed, after a stop request
// that reaches their transfers, so destruction takes seconds at most.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/maintenance.h"

namespace vellomi::engine {

class Upkeep {
 public:
  Upkeep() = default;
  // Requests stop, then joins the task, the automatic update and the check.
  ~Upkeep();
  Upkeep(Upkeep const&) = delete;
  Upkeep& operator=(Upkeep const&) = delete;

  // Start the task on a thread of its own unless a task is running.
  void update_engine();
  void install_ffmpeg();
  // The standalone build from the release folder into USER_BIN (MAINT.what
  // "engine"); the engine update does this too when no yt-dlp is found.
  void install_ytdlp();
  // The automatic engine update for job recovery; runs on the caller's thread
  // and returns updated, same or failed. Serialised; a result is
  // remembered for ENGINE_TRIED_WINDOW (ENGINE_TRIED_FAILED_WINDOW after a failure).
  EngineUpdate engine_self_update();
  // The same on an owned thread, abandoned (not stopped) when canceled()
  // turns true: then none at once. Callers that come while one runs share it.
  EngineUpdate engine_update_cancelable(std::function<bool()> const& canceled);
  // Starts a check unless one runs, or unless one has ended and force is
  // false; never once stop is requested.
  void check_update(bool force = false);

  EngineTried engine_tried() const;
  void set_engine_tried(EngineTried tried);
  // Joins the task, the automatic update and the check that ran (each ends
  // within its own time-outs); the destructor and tests call it.
  void wait_idle();
  // Ends the transfers and waits of every task at once; nothing new starts.
  void request_stop() { stop_.request_stop(); }

  // Ends a task: MAINT not busy, percent 100; empties the tool status cache
  // and resets and re-requests the engine update check.
  void maint_done(std::string const& message, std::string const& error = "");

 private:
  void engine_task();
  void ffmpeg_task();
  void ytdlp_task();
  // Swaps in a new thread for `slot` under threads_mutex_ and joins the old
  // one (ended or ending) outside it.
  void replace_thread(std::thread& slot, std::function<void()> work);

  std::stop_source stop_;
  std::mutex engine_lock_;  // one automatic update at a time
  mutable std::mutex tried_mutex_;
  EngineTried engine_tried_;

  std::mutex threads_mutex_;
  std::thread task_thread_, check_thread_, auto_thread_;

  std::mutex auto_mutex_;
  std::condition_variable auto_cv_;
  bool auto_running_ = false;
  unsigned long auto_generation_ = 0;
  EngineUpdate auto_result_ = EngineUpdate::none;
};

}  // namespace vellomi::engine
