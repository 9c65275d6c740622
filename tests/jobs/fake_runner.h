#pragma once
// Stands in for yt-dlp's download runs inside the test's process, as a
// runner of the job's children: each start answers with the lines, the files
// (written in the run's folder at the end of its output) and the exit code
// that the test's script gives for its command line. A held run stops before
// its end until the test lets its address go or the job kills it (a cancel).
// What it cannot show (a process tree, a pipe, the real tool's text) stays
// with the end-to-end tests.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "jobs/child_runner.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace vellomi::testing {

struct FakeRun {
  std::vector<std::string> lines;
  std::map<std::string, std::string> files;  // name in the run's folder → content
  int code = 0;
  bool hold = false;
};

class FakeRunner : public jobs::ChildRunner {
 public:
  using Script = std::function<FakeRun(std::vector<std::string> const& argv)>;
  explicit FakeRunner(Script script) : state_(std::make_shared<State>()), script_(std::move(script)) {}

  jobs::RunTools tools() override { return {"yt-dlp", std::nullopt}; }

  std::shared_ptr<jobs::ChildRun> start(platform::SpawnOptions const& options) override {
    FakeRun run = script_(options.argv);
    std::string url = options.argv.size() > 1 ? options.argv[1] : "";
    {
      std::lock_guard<std::mutex> g(state_->mutex);
      state_->started.push_back(url);
      state_->argvs.push_back(options.argv);
      ++state_->running;
      state_->peak = std::max(state_->peak, state_->running);
    }
    state_->cv.notify_all();
    return std::make_shared<Child>(state_, std::move(run), std::move(url), options.cwd.value_or("."));
  }

  // The address of every run started so far, in order.
  std::vector<std::string> started() const {
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->started;
  }
  std::vector<std::vector<std::string>> argvs() const {
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->argvs;
  }
  int running() const {
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->running;
  }
  // The most runs at once so far.
  int peak() const {
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->peak;
  }
  void reset_peak() {
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->peak = state_->running;
  }
  // Held runs of `url` (now and later) end.
  void let_go(std::string const& url) {
    {
      std::lock_guard<std::mutex> g(state_->mutex);
      state_->released.insert(url);
    }
    state_->cv.notify_all();
  }
  void let_all_go() {
    {
      std::lock_guard<std::mutex> g(state_->mutex);
      state_->all_released = true;
    }
    state_->cv.notify_all();
  }
  // Waits (up to a generous limit) until `pred(running, started)` holds.
  bool wait_until(std::function<bool(int running, std::size_t started)> pred, double seconds = 30) {
    std::unique_lock<std::mutex> g(state_->mutex);
    return state_->cv.wait_for(g, std::chrono::duration<double>(seconds),
                               [&] { return pred(state_->running, state_->started.size()); });
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> started;
    std::vector<std::vector<std::string>> argvs;
    std::set<std::string> released;
    bool all_released = false;
    int running = 0;
    int peak = 0;
  };

  class Child : public jobs::ChildRun {
   public:
    Child(std::shared_ptr<State> state, FakeRun run, std::string url, std::filesystem::path cwd)
        : state_(std::move(state)), run_(std::move(run)), url_(std::move(url)), cwd_(std::move(cwd)),
          lines_(run_.lines.begin(), run_.lines.end()) {}
    ~Child() override { end(); }

    bool read_line(std::string& line) override {
      if (!lines_.empty()) {
        line = lines_.front() + "\n";
        lines_.pop_front();
        return true;
      }
      std::unique_lock<std::mutex> g(state_->mutex);
      if (run_.hold)
        state_->cv.wait(g, [&] { return killed_ || state_->all_released || state_->released.count(url_) > 0; });
      if (!killed_ && !written_) {
        written_ = true;
        for (auto const& [name, content] : run_.files) write_file(cwd_ / name, content);
      }
      return false;
    }
    bool line_ready() const override { return !lines_.empty(); }
    int wait_and_end_tree() override {
      end();
      std::lock_guard<std::mutex> g(state_->mutex);
      return killed_ ? 143 : run_.code;  // as a shell reports an end by SIGTERM
    }
    bool running() override {
      std::lock_guard<std::mutex> g(state_->mutex);
      return !ended_;
    }
    void kill_tree() noexcept override {
      {
        std::lock_guard<std::mutex> g(state_->mutex);
        killed_ = true;
      }
      state_->cv.notify_all();
    }
    int pid() const override { return 0; }

   private:
    void end() {
      {
        std::lock_guard<std::mutex> g(state_->mutex);
        if (ended_) return;
        ended_ = true;
        --state_->running;
      }
      state_->cv.notify_all();
    }
    std::shared_ptr<State> state_;
    FakeRun run_;
    std::string url_;
    std::filesystem::path cwd_;
    std::deque<std::string> lines_;  // the job's thread only
    bool killed_ = false;            // under the state's mutex, as are the two below
    bool ended_ = false;
    bool written_ = false;
  };

  std::shared_ptr<State> state_;
  Script script_;
};

}  // namespace vellomi::testing
