// The queue: jobs start in the order they were queued, at most `concurrency`
// at once, a job of a busy video waits without holding a worker, and the
// number of threads does not grow with the number of jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "jobs/manager.h"
#include "jobs/routes.h"
#include "local_jobs.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::Sandbox;
using testing::wait_for;

jobs::OptionsPtr none_opts() { return jobs::shared_options(Json{{"mode", "none"}}); }

// Threads of this process, from its task list.
int thread_count() {
  int n = 0;
  for ([[maybe_unused]] auto const& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// "none" jobs end at once with their error, so they show whether and when a
// worker took them without any process; a hold keeps a video busy.
TEST(Queue, AJobOfABusyVideoHoldsNoWorker) {
  Sandbox box;
  Manager m(box.settings(), box.tool_cache(), 1);
  std::optional<Manager::VideoHold> hold(m.hold_video("https://youtu.be/BusyBusyBus"));
  auto waiting = m.add("https://www.youtube.com/watch?v=BusyBusyBus", none_opts());
  auto other = m.add("https://youtu.be/OtherVideo1", none_opts());
  // The only worker went past the waiting job to the later one.
  ASSERT_TRUE(wait_for([&] { return finished(*other); }));
  EXPECT_EQ(other->get_state(), JobState::error);
  EXPECT_EQ(waiting->get_state(), JobState::queued);
  EXPECT_EQ(waiting->get_phase(), WAITING_FOR_VIDEO);
  EXPECT_EQ(m.workers(), 1);
  hold.reset();
  ASSERT_TRUE(wait_for([&] { return finished(*waiting); }));
  EXPECT_EQ(waiting->get_state(), JobState::error);
  EXPECT_TRUE(m.wait_idle(30));
}

TEST(Queue, CancellingAWaitingJobFreesItsTurnAtOnce) {
  Sandbox box;
  Manager m(box.settings(), box.tool_cache(), 1);
  std::optional<Manager::VideoHold> hold(m.hold_video("https://youtu.be/TurnTurnTur"));
  auto first = m.add("https://youtu.be/TurnTurnTur", none_opts());
  auto second = m.add("https://www.youtube.com/shorts/TurnTurnTur", none_opts());
  m.cancel(first->id);
  EXPECT_EQ(first->get_state(), JobState::canceled);
  EXPECT_EQ(first->get_phase(), "취소됨");
  hold.reset();
  ASSERT_TRUE(wait_for([&] { return finished(*second); }));
  EXPECT_EQ(second->get_state(), JobState::error);
  // The cancelled job never ran: it has no error of its own.
  EXPECT_EQ(first->get_state(), JobState::canceled);
  EXPECT_EQ(first->locked([](Job& j) { return j.error; }), "");
  EXPECT_TRUE(m.wait_idle(30));
}

TEST(Queue, ThousandsOfAddressesKeepTheThreadsBounded) {
  Sandbox box;
  int const before = thread_count();
  std::atomic<bool> sampling{true};
  std::atomic<int> peak{0};
  std::thread sampler([&] {
    while (sampling) {
      int n = thread_count();
      if (n > peak) peak = n;
      std::this_thread::yield();
    }
  });
  {
    Manager m(box.settings(), box.tool_cache(), 2);
    Json urls = Json::array();
    for (int i = 0; i < 3000; ++i) urls.push_back("https://many.test/v" + std::to_string(i));
    auto r = route_download(m, {{"urls", urls}, {"mode", "none"}});
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.body["ids"].size(), 3000u);
    EXPECT_TRUE(m.wait_idle(120));
    EXPECT_LE(m.workers(), 2);
    // Every job ended. The list was trimmed to 80 only as far as jobs had
    // finished when later ones were added.
    Json list = m.snapshot();
    EXPECT_GE(list.size(), MAX_JOBS);
    for (auto const& j : list) EXPECT_EQ(j["state"], "error");
  }
  sampling = false;
  sampler.join();
  // The sampler itself, two workers and a few of the runtime's own (sanitizers add one).
  EXPECT_LE(peak.load(), before + 8);
}

// The order of runs, the waits of one video and the slots against runs of
// yt-dlp are tried through the runner seam (scheduling_test.cc).

}  // namespace
}  // namespace vellomi::jobs
