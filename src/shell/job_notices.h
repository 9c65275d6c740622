#pragma once
// Desktop notices when work ends while the user looks elsewhere: one per
// finished or failed job, and one for a batch of several when it is over.
// The program with its window sends them; the engine alone never does.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/notifier.h"

namespace vellomi::shell {

// One job that ended, as the job manager reports it.
struct JobEnd {
  std::string id;
  std::string title;
  std::string state;        // "done", "error" or "canceled"
  bool batch_over = false;  // no job is left queued or working
};

struct Notice {
  std::string title;
  std::string body;
  bool operator==(Notice const&) const = default;
};

// Jobs ended since the last batch was over.
struct BatchTally {
  int done = 0;
  int failed = 0;
  int canceled = 0;
  int total() const { return done + failed + canceled; }
};

// "다운로드 완료" or "다운로드 실패" with the job's title; none for a job
// the user cancelled.
std::optional<Notice> job_notice(JobEnd const& end);
// "모든 작업이 끝났습니다" with the counts; none when every job was cancelled.
std::optional<Notice> batch_notice(BatchTally const& tally);

class JobNotices {
 public:
  // focused tells whether the user is looking at the program's window now.
  JobNotices(platform::Notifier& notifier, std::function<bool()> focused);

  // Safe from any thread. The last job of a batch of several gives the
  // batch's notice instead of its own.
  void job_ended(JobEnd const& end);

 private:
  platform::Notifier& notifier_;
  std::function<bool()> focused_;
  std::mutex m_;  // guards tally_
  BatchTally tally_;
};

// Subscribes the notices to the job manager's end-of-job hook when the
// manager offers one (on_job_ended); false when it does not.
template <class Manager>
bool subscribe_job_ends(Manager& manager, JobNotices& notices) {
  if constexpr (requires { manager.on_job_ended([](auto const&) {}); }) {
    manager.on_job_ended([&notices](auto const& end) {
      notices.job_ended(JobEnd{std::string(end.id), std::string(end.title), std::string(end.state),
                               static_cast<bool>(end.batch_over)});
    });
    return true;
  } else {
    return false;
  }
}

}  // namespace vellomi::shell
