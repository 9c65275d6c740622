#pragma once
// Engine upkeep as one owned part of the program: the maintenance task (the
// engine's self-update or the ffmpeg installation, one at a time), the
// automatic engine update of job recovery, and the engine update check. Every
// thread it starts is joined before it is destroyed, after a stop request
// that reaches their transfers, so destruction takes seconds at most.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/maintenance.h"
#include "settings/services.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::engine {

class Upkeep {
 public:
  // `tools`: the status cache every task that changes a tool empties; its
  // folders are where the tasks install. `services`: where they download
  // from and whom the check asks; both outlive the upkeep.
  Upkeep(tools::ToolCache& tools, settings::Services const& services) : tools_(tools), services_(services) {}
  // Requests stop, then joins the task, the automatic update and the check.
  ~Upkeep();
  Upkeep(Upkeep const&) = delete;
  Upkeep& operator=(Upkeep const&) = delete;

  // Start the task on a thread of its own unless a task is running.
  void update_engine();
  void install_ffmpeg();
  // A start where the yt-dlp found is a package's script: the standalone
  // build goes into USER_BIN (it carries the challenge scripts packages
  // lack). Nothing when the one found is a standalone build, or none is.
  void standalone_at_start();
  // Whatever is missing, one task after another on the task thread: yt-dlp
  // (none, or a package's too old for the command line), ffmpeg, the
  // JavaScript runtime. MAINT shows the current one with its place
  // ("1/3 · …"); a failed step does not stop the next, and the end carries
  // every step's error. Nothing missing: ends at once.
  void prepare_tools();
  // Waits while a preparation runs (not other tasks), or until `stop` is
  // requested (then nullopt), calling `waiting` first when it will wait.
  // The error it ended with, "" for none; "" at once when none runs.
  std::optional<std::string> await_preparation(std::stop_token stop, std::function<void()> const& waiting = {});
  // Deno's release archive from deno_release, checked against the
  // ".sha256sum" beside it, unpacked into USER_BIN (MAINT.what "js_runtime").
  void install_js_runtime();
  // The standalone build from the release folder into USER_BIN (MAINT.what
  // "engine"); the engine update does this too when no yt-dlp is found.
  void install_ytdlp();
  // The automatic engine update for job recovery; runs on the caller's thread
  // and returns updated, same or failed. A running task goes first (five
  // minutes at most); a stop ends that wait and starts nothing (failed).
  // Serialised; a result is remembered for ENGINE_TRIED_WINDOW
  // (ENGINE_TRIED_FAILED_WINDOW after a failure).
  EngineUpdate engine_self_update();
  // The same on an owned thread, abandoned (not stopped) when `stop` is
  // requested: then none at once. Callers that come while one runs share it.
  EngineUpdate engine_update_cancelable(std::stop_token stop);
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

  // The tool status cache it empties when a tool changes.
  tools::ToolCache& tools() { return tools_; }

  // MAINT and UPDATE_INFO: the tasks and the check write them, routes read them.
  tools::Records& records() { return records_; }
  tools::Records const& records() const { return records_; }

  // MAINT to busy with this progress; error emptied.
  void maint_progress(std::string const& what, int percent, std::string const& message);
  // Ends a task: MAINT not busy, percent 100; empties the tool status cache
  // and resets and re-requests the engine update check.
  void maint_done(std::string const& message, std::string const& error = "");

 private:
  void engine_task();
  void ffmpeg_task();
  void ytdlp_task();
  void js_runtime_task();
  void prepare_task();
  // Swaps in a new thread for `slot` under threads_mutex_ and joins the old
  // one (ended or ending) outside it.
  void replace_thread(std::thread& slot, std::function<void()> work);

  tools::ToolCache& tools_;
  settings::Services const& services_;
  // First, so it outlives every thread that writes it.
  tools::Records records_;
  std::stop_source stop_;
  std::mutex engine_lock_;  // one automatic update at a time
  mutable std::mutex tried_mutex_;
  EngineTried engine_tried_;

  // The preparation in progress: its place prefixes MAINT's lines, and a
  // step's end is noted here instead of ending MAINT.
  struct Preparation {
    bool running = false;
    std::string prefix;            // "2/3 · "
    bool in_step = false;
    std::vector<std::string> errors;
    std::string last_error;  // of the preparation that ended last
  };
  std::mutex prep_mutex_;
  std::condition_variable_any prep_cv_;
  Preparation prep_;

  // Told when MAINT stops being busy; the automatic update waits on it for
  // a task that runs. Taken before MAINT's own mutex, never after.
  std::mutex idle_mutex_;
  std::condition_variable_any idle_cv_;

  std::mutex threads_mutex_;
  std::thread task_thread_, check_thread_, auto_thread_;

  std::mutex auto_mutex_;
  std::condition_variable_any auto_cv_;
  bool auto_running_ = false;
  unsigned long auto_generation_ = 0;
  EngineUpdate auto_result_ = EngineUpdate::none;
};

}  // namespace vellomi::engine
