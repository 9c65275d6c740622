#pragma once
// The seam between a job's work and the children it runs: the real runner
// finds the tools and spawns processes; a test's runner answers in-process,
// so scheduling and outcomes can be tried without the real tool.
#include <memory>
#include <string>

#include "jobs/command_line.h"
#include "tools/status.h"

namespace vellomi::platform {
class ChildProcess;
struct SpawnOptions;
}  // namespace vellomi::platform

namespace vellomi::jobs {

// One child a job started. Threads: read_line and line_ready belong to the
// job's thread; running, kill_tree and pid may be called from any thread.
class ChildRun {
 public:
  virtual ~ChildRun() = default;
  // The next output line, its "\n" included; false at the end of output.
  virtual bool read_line(std::string& line) = 0;
  // A whole line is read ahead, so read_line will not wait.
  virtual bool line_ready() const = 0;
  // After the end of output: waits for the child itself, then ends what is
  // left of its tree. The child's exit code.
  virtual int wait_and_end_tree() = 0;
  virtual bool running() = 0;
  // Ends the child with its descendants; harmless when called again.
  virtual void kill_tree() noexcept = 0;
  // The process (and group) id; 0 for a child that is no process.
  virtual int pid() const = 0;
};

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  // The tools a download run names. Throws RuntimeError with the
  // user-facing text when yt-dlp is missing.
  virtual RunTools tools() = 0;
  // Starts one child. Throws OSError when it cannot start.
  virtual std::shared_ptr<ChildRun> start(platform::SpawnOptions const& options) = 0;
};

// A real process as a job's child.
std::shared_ptr<ChildRun> process_child(std::shared_ptr<platform::ChildProcess> process);
// The real runner: find_run_tools with `cache` and platform::ChildProcess.
// One serves every job.
std::shared_ptr<ChildRunner> process_runner(tools::ToolCache& cache);

}  // namespace vellomi::jobs
