#pragma once
// What a job's work needs from the program besides the job itself: the waits
// that tests shorten, the per-file video locks and the automatic engine update.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/child_runner.h"
#include "engine/engine_update.h"
#include "settings/program_settings.h"
#include "tools/status.h"

namespace vellomi::subtitles {
class VideoLocks;
}
namespace vellomi::history {
class History;
}

namespace vellomi::jobs {

class Job;

struct Timings {
  double transient_wait = 2.5;                  // before the one retry of a tool that did not start
  std::vector<double> recover_waits = {4, 12, 2};  // pauses of the recovery ladder
  double remux_retry_wait = 2.5;                // before the one remux retry
  double sweep_delay = 70;                      // from a forced kill to the unpack-folder sweep
};

// The automatic engine update of the recovery ladder: updated, same, failed,
// or none when the job's stop was requested first (the update itself runs on).
using EngineUpdateFn = std::function<engine::EngineUpdate(std::stop_token stop)>;

// Waits while the tools are being prepared, calling `waiting` first when it
// will wait: the preparation's error ("" for none), or nullopt when the
// job's stop was requested first.
using ToolsWaitFn =
    std::function<std::optional<std::string>(std::stop_token stop, std::function<void()> const& waiting)>;

struct WorkParts {
  // The program's records; the manager sets them from what it is built with.
  settings::ProgramSettings* settings = nullptr;
  tools::ToolCache* tools = nullptr;
  Timings timings;
  subtitles::VideoLocks* video_locks = nullptr;  // the job manager's own
  EngineUpdateFn engine_update;                 // none: the update counts as failed
  ToolsWaitFn await_tools;                      // none: nothing to wait for
  // Where the job list is kept: unset, the data folder's; an empty path, nowhere.
  std::optional<std::filesystem::path> job_list;
  // Runs a job in place of the download pipeline, for callers that must
  // start no process (the route fuzzer); none: the pipeline.
  std::function<void(Job&)> run;
  // Where every job that ends is kept, and a new one takes the finished jobs
  // of the list read back; none: nowhere.
  history::History* history = nullptr;
  // Finds the tools and starts the download runs of yt-dlp; none: the real
  // processes (process_runner), which the manager then puts here.
  std::shared_ptr<ChildRunner> runner;

  ChildRunner& child_runner() const { return *runner; }
};

}  // namespace vellomi::jobs
