/*
 * Checks when and how the desktop is told that downloads ended. job_notice and batch_notice turn
 * one job, or the counts of a batch, into a text or into nothing. JobNotices asks at a job's end
 * whether the window is looked at and sends through the notifier, here one that records. The job
 * flagged batch_over closes the batch and its count, so it must be reported last.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "shell/job_notices.h"
#include "shell/recording_notifier.h"

namespace vellomi::shell {
namespace {

using testing::RecordingNotifier;

// The jobs share the id j1 and an empty url, so the tests tell them apart by title. A state word
// that state_from_text does not know is stopped by value().
JobEnd ended(char const* title, char const* state, bool batch_over = false) {
  return JobEnd{.id = "j1", .url = "", .title = title, .state = jobs::state_from_text(state).value(), .phase = "",
                .batch_over = batch_over};
}

TEST(JobNotices, TextsOfOneJob) {
  EXPECT_EQ(job_notice(ended("고양이 영상", "done")), (Notice{"다운로드 완료", "고양이 영상"}));
  EXPECT_EQ(job_notice(ended("고양이 영상", "error")), (Notice{"다운로드 실패", "고양이 영상"}));
  // Without a title the url stands in, and without either the id.
  EXPECT_EQ(job_notice(ended("", "error")), (Notice{"다운로드 실패", "j1"}));
  JobEnd untitled = ended("", "done");
  untitled.url = "https://www.youtube.com/watch?v=abc";
  EXPECT_EQ(job_notice(untitled), (Notice{"다운로드 완료", "https://www.youtube.com/watch?v=abc"}));
  EXPECT_FALSE(job_notice(ended("고양이 영상", "canceled")));
}

TEST(JobNotices, TextsOfABatch) {
  EXPECT_EQ(batch_notice({3, 0, 0}), (Notice{"모든 작업이 끝났습니다", "완료 3개"}));
  // Counts come as done, failed, canceled, and zeros are left out of the text. A batch of nothing
  // but cancellations gives no notice.
  EXPECT_EQ(batch_notice({2, 1, 1}), (Notice{"모든 작업이 끝났습니다", "완료 2개 · 실패 1개 · 취소 1개"}));
  EXPECT_EQ(batch_notice({0, 2, 0}), (Notice{"모든 작업이 끝났습니다", "실패 2개"}));
  EXPECT_FALSE(batch_notice({0, 0, 3}));
}

TEST(JobNotices, NothingWhileTheWindowIsLookedAt) {
  RecordingNotifier desktop;
  JobNotices notices(desktop, [] { return true; });
  notices.job_ended(ended("하나", "done"));
  notices.job_ended(ended("둘", "error", true));
  EXPECT_TRUE(desktop.sent().empty());
}

TEST(JobNotices, EachJobThenTheBatchWhileInTheBackground) {
  RecordingNotifier desktop;
  JobNotices notices(desktop, [] { return false; });
  notices.job_ended(ended("하나", "done"));
  notices.job_ended(ended("둘", "canceled"));
  // This failed job ends the batch, so the summary replaces its own notice; the canceled one shows
  // up only in the count.
  notices.job_ended(ended("셋", "error", true));
  EXPECT_EQ(desktop.sent(), (std::vector<Notice>{{"다운로드 완료", "하나"},
                                                 {"모든 작업이 끝났습니다", "완료 1개 · 실패 1개 · 취소 1개"}}));
}

TEST(JobNotices, ABatchOfOneSaysWhichJob) {
  RecordingNotifier desktop;
  JobNotices notices(desktop, [] { return false; });
  notices.job_ended(ended("하나", "done", true));
  // The next batch counts afresh.
  notices.job_ended(ended("둘", "error", true));
  // Had the first job still been counted, the second would bring a summary of two instead of its
  // own notice.
  EXPECT_EQ(desktop.sent(), (std::vector<Notice>{{"다운로드 완료", "하나"}, {"다운로드 실패", "둘"}}));
}

TEST(JobNotices, FocusIsAskedWhenTheJobEnds) {
  RecordingNotifier desktop;
  bool focused = true;
  JobNotices notices(desktop, [&] { return focused; });
  notices.job_ended(ended("하나", "done"));
  focused = false;
  notices.job_ended(ended("둘", "done"));
  focused = true;
  // The window is looked at again when the batch ends, so the summary is withheld although the
  // second job was announced.
  notices.job_ended(ended("셋", "done", true));
  EXPECT_EQ(desktop.sent(), (std::vector<Notice>{{"다운로드 완료", "둘"}}));
}

TEST(JobNotices, AFailingFocusQuestionSendsNothingAndThrowsNothing) {
  RecordingNotifier desktop;
  JobNotices notices(desktop, []() -> bool { throw std::runtime_error("gone"); });
  EXPECT_NO_THROW(notices.job_ended(ended("하나", "done")));
  EXPECT_TRUE(desktop.sent().empty());
}

TEST(JobNotices, JobsEndingOnManyThreadsAreCountedOnce) {
  RecordingNotifier desktop;
  JobNotices notices(desktop, [] { return false; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { notices.job_ended(ended("같은", "canceled")); });
  // Joined before the closing job, or a late cancellation would miss this batch's count of eight.
  for (auto& t : threads) t.join();
  notices.job_ended(ended("끝", "done", true));
  EXPECT_EQ(desktop.sent(), (std::vector<Notice>{{"모든 작업이 끝났습니다", "완료 1개 · 취소 8개"}}));
}

}  // namespace
}  // namespace vellomi::shell
