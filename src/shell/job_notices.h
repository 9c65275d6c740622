#pragma once
// Desktop notices when work ends while the user looks elsewhere: one per
// finished or failed job, and one for a batch of several when it is over.
// The program with its window sends them; the engine alone never does.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "jobs/manager.h"
#include "platform/notifier.h"

namespace vellomi::shell {

using jobs::JobEnd;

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

// The notices hear of every job the manager ends; they must outlive it.
void subscribe_job_ends(jobs::Manager& manager, JobNotices& notices);

}  // namespace vellomi::shell
