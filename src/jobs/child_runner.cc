/*
 * Puts real processes behind the ChildRun and ChildRunner interfaces: the runner gathers tools
 * through a cache it borrows, spawns a child from the given options and returns it wrapped, and
 * the wrapper passes the job's calls on to the platform::ChildProcess it shares.
 */
#include "jobs/child_runner.h"

#include <utility>

#include "platform/process.h"
#include "tools/child.h"

namespace vellomi::jobs {
namespace {

class ProcessChild final : public ChildRun {
 public:
  explicit ProcessChild(std::shared_ptr<platform::ChildProcess> process) : process_(std::move(process)) {}
  bool read_line(std::string& line) override { return process_->read_line(line); }
  bool line_ready() const override { return process_->line_ready(); }
  int wait_and_end_tree() override {
    auto code = process_->wait_and_end_tree();
    // wait_and_end_tree may give no code; wait() then supplies it, so the caller gets a plain int
    // on both paths.
    return code ? *code : process_->wait();
  }
  bool running() override { return !process_->try_wait().has_value(); }
  void kill_tree() noexcept override { tools::kill_tree(*process_); }
  int pid() const override { return process_->pid(); }

 private:
  std::shared_ptr<platform::ChildProcess> process_;
};

class ProcessRunner final : public ChildRunner {
 public:
  explicit ProcessRunner(tools::ToolCache& cache) : cache_(cache) {}
  RunTools tools() override { return find_run_tools(cache_); }
  std::shared_ptr<ChildRun> start(platform::SpawnOptions const& options) override {
    return process_child(std::make_shared<platform::ChildProcess>(platform::ChildProcess::spawn(options)));
  }

 private:
  // Held by reference: the cache must outlive the runner, which is itself shared.
  tools::ToolCache& cache_;
};

}  // namespace

std::shared_ptr<ChildRun> process_child(std::shared_ptr<platform::ChildProcess> process) {
  return std::make_shared<ProcessChild>(std::move(process));
}

std::shared_ptr<ChildRunner> process_runner(tools::ToolCache& cache) { return std::make_shared<ProcessRunner>(cache); }

}  // namespace vellomi::jobs
