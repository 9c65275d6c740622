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
#include "support/local_server.h"
#include "support/media.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::Sandbox;
using testing::wait_for;

std::shared_ptr<Json const> none_opts() { return std::make_shared<Json const>(Json{{"mode", "none"}}); }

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
  Manager m(1);
  std::optional<Manager::VideoHold> hold(m.hold_video("https://youtu.be/BusyBusyBus"));
  auto waiting = m.add("https://www.youtube.com/watch?v=BusyBusyBus", none_opts());
  auto other = m.add("https://youtu.be/OtherVideo1", none_opts());
  // The only worker went past the waiting job to the later one.
  ASSERT_TRUE(wait_for([&] { return finished(*other); }));
  EXPECT_EQ(other->get_state(), "error");
  EXPECT_EQ(waiting->get_state(), "queued");
  EXPECT_EQ(waiting->get_phase(), WAITING_FOR_VIDEO);
  EXPECT_EQ(m.workers(), 1);
  hold.reset();
  ASSERT_TRUE(wait_for([&] { return finished(*waiting); }));
  EXPECT_EQ(waiting->get_state(), "error");
  EXPECT_TRUE(m.wait_idle(30));
}

TEST(Queue, CancellingAWaitingJobFreesItsTurnAtOnce) {
  Sandbox box;
  Manager m(1);
  std::optional<Manager::VideoHold> hold(m.hold_video("https://youtu.be/TurnTurnTur"));
  auto first = m.add("https://youtu.be/TurnTurnTur", none_opts());
  auto second = m.add("https://www.youtube.com/shorts/TurnTurnTur", none_opts());
  m.cancel(first->id);
  EXPECT_EQ(first->get_state(), "canceled");
  EXPECT_EQ(first->get_phase(), "취소됨");
  hold.reset();
  ASSERT_TRUE(wait_for([&] { return finished(*second); }));
  EXPECT_EQ(second->get_state(), "error");
  // The cancelled job never ran: it has no error of its own.
  EXPECT_EQ(first->get_state(), "canceled");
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
    Manager m(2);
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

struct QueueOrder : testing::LocalJobs {};

// The real yt-dlp against a throttled local server: with one slot, the five
// addresses of one request start one after another in the order given.
TEST_F(QueueOrder, OneSlotStartsTheAddressesInTheOrderGiven) {
  testing::make_mp4(www / "clip.mp4");
  std::string const bytes = testing::read_file(www / "clip.mp4");
  Manager m(1, parts());
  std::mutex mu;
  std::vector<std::string> starts;  // the first request of each address
  std::vector<std::string> overlaps;
  for (int i = 1; i <= 5; ++i) {
    std::string path = "/q" + std::to_string(i) + ".mp4";
    srv.throttle(path, 40000);
    srv.on(path, [&, path](testing::Request const&) {
      {
        std::lock_guard<std::mutex> g(mu);
        if (std::find(starts.begin(), starts.end(), path) == starts.end()) {
          starts.push_back(path);
          int running = 0;
          for (auto const& j : m.snapshot()) running += j["state"] == "running";
          if (running != 1) overlaps.push_back(path + ": " + std::to_string(running) + " running");
        }
      }
      testing::Response r;
      r.headers.push_back({"Content-Type", "video/mp4"});
      r.body = bytes;
      return r;
    });
  }
  Json urls = Json::array();
  for (int i = 1; i <= 5; ++i) urls.push_back(srv.url("/q" + std::to_string(i) + ".mp4"));
  Json body = {{"urls", urls}, {"outdir", out.string()}, {"mode", "video"}, {"quality", "best"}};
  auto r = route_download(m, body);
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(m.wait_idle(300));
  // The handlers refer to this test's locals.
  srv.stop();
  for (auto const& id : r.body["ids"]) EXPECT_EQ(m.get(id)->get_state(), "done") << m.get(id)->as_dict().dump(1);
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(starts, (std::vector<std::string>{"/q1.mp4", "/q2.mp4", "/q3.mp4", "/q4.mp4", "/q5.mp4"}));
  EXPECT_TRUE(overlaps.empty()) << overlaps.front();
}

// With two slots, the second job of a busy video waits without a worker while
// a later job of another video runs to its end.
TEST_F(QueueOrder, TheLaterVideoRunsWhileTheSameVideoWaits) {
  testing::make_mp4(www / "clip.mp4");
  testing::make_mp4(www / "long.mp4", {.seconds = 3, .video_kbps = 1000});
  std::string const bytes = testing::read_file(www / "long.mp4");
  auto serve = [bytes](testing::Request const&) {
    testing::Response r;
    r.headers.push_back({"Content-Type", "video/mp4"});
    r.body = bytes;
    return r;
  };
  srv.on("/watch", serve);
  srv.on("/shorts/", serve);
  srv.throttle("/watch", 15000);
  Manager m(2, parts());
  auto first = m.add(srv.url("/watch?v=SameVideo02"), opts());
  auto same = m.add(srv.url("/shorts/SameVideo02"), opts());
  auto other = m.add(srv.url("/clip.mp4"), opts());
  ASSERT_TRUE(wait_for([&] { return finished(*other); }, 180)) << other->as_dict().dump(1);
  EXPECT_EQ(other->get_state(), "done") << other->as_dict().dump(1);
  EXPECT_FALSE(finished(*first));
  EXPECT_EQ(same->get_state(), "queued");
  EXPECT_EQ(same->get_phase(), WAITING_FOR_VIDEO);
  EXPECT_EQ(same->child(), nullptr);
  m.cancel(first->id);
  ASSERT_TRUE(wait_for([&] { return finished(*same); }, 180));
  EXPECT_EQ(first->get_state(), "canceled");
  EXPECT_EQ(same->get_state(), "done") << same->as_dict().dump(1);
  srv.stop();  // the handlers refer to this test's locals
}

}  // namespace
}  // namespace vellomi::jobs
