/*
 * Counts ended jobs and decides which desktop notice, if any, each end deserves. job_ended updates
 * the shared tally and picks the notice under the lock, then asks about focus and notifies outside
 * it, so a slow notifier holds up no other thread's count.
 */
#include "shell/job_notices.h"

#include <utility>

namespace vellomi::shell {

std::optional<Notice> job_notice(JobEnd const& end) {
  // A job that never learned its title is known by its address.
  std::string name = !end.title.empty() ? end.title : !end.url.empty() ? end.url : end.id;
  if (end.state == jobs::JobState::done) return Notice{"다운로드 완료", name};
  if (end.state == jobs::JobState::error) return Notice{"다운로드 실패", name};
  return std::nullopt;
}

std::optional<Notice> batch_notice(BatchTally const& tally) {
  // A tally of three cancelled jobs gives no notice.
  if (tally.done + tally.failed == 0) return std::nullopt;
  std::string body;
  auto add = [&body](char const* what, int n) {
    // Zero counts are left out: done 2, failed 1, canceled 0 reads "완료 2개 · 실패 1개".
    if (n == 0) return;
    if (!body.empty()) body += " · ";
    body += std::string(what) + " " + std::to_string(n) + "개";
  };
  add("완료", tally.done);
  add("실패", tally.failed);
  add("취소", tally.canceled);
  return Notice{"모든 작업이 끝났습니다", body};
}

JobNotices::JobNotices(platform::Notifier& notifier, std::function<bool()> focused)
    : notifier_(notifier), focused_(std::move(focused)) {}

void JobNotices::job_ended(JobEnd const& end) {
  std::optional<Notice> notice;
  {
    std::lock_guard lock(m_);
    if (end.state == jobs::JobState::done) {
      ++tally_.done;
    } else if (end.state == jobs::JobState::error) {
      ++tally_.failed;
    } else {
      // Any state other than done or error counts as cancelled.
      ++tally_.canceled;
    }
    // This job is already counted, so a batch of one has total 1 and gets the job's own notice.
    if (end.batch_over && tally_.total() > 1) {
      notice = batch_notice(tally_);
    } else {
      notice = job_notice(end);
    }
    // Cleared even when focus later suppresses the notice, so the next batch starts from zero.
    if (end.batch_over) tally_ = {};
  }
  if (!notice) return;
  try {
    // Without a focused function the notice is sent regardless.
    if (focused_ && focused_()) return;
    notifier_.notify(notice->title, notice->body);
  } catch (...) {
    // A notice is a courtesy; the job's end stands without it.
  }
}

void subscribe_job_ends(jobs::Manager& manager, JobNotices& notices) {
  manager.on_job_ended([&notices](JobEnd const& end) { notices.job_ended(end); });
}

}  // namespace vellomi::shell
