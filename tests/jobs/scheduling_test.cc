// Scheduling and outcomes through the job's child-runner seam: yt-dlp's
// download runs are answered in-process (fake_runner.h), so no test here
// waits on a tool or a throttled server. What needs the real tool (its text,
// its process tree, its files) stays in the end-to-end tests.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/text.h"
#include "fake_runner.h"
#include "jobs/manager.h"
#include "jobs/routes.h"
#include "local_jobs.h"
#include "settings/folders.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::FakeRun;
using testing::FakeRunner;
using testing::finished;
using testing::wait_for;

// The last path piece of an address: the video's id and title in a run.
std::string tail_of(std::string const& url) { return url.substr(url.find_last_of("/=") + 1); }

// A run that saves one video, as yt-dlp names it before the engine's own name.
FakeRun saves_video(std::string const& url, bool hold = false) {
  std::string id = tail_of(url);
  std::string name = id + " [" + id + "].mp4";
  FakeRun run;
  run.lines = {"@I@[" + dump_json(Json(id)) + "," + dump_json(Json(name)) + ",\"Generic\"," + dump_json(Json(url)) + "]",
               "@D@[\"downloading\",500,1000,null,100.0,5,null,null,null,null," + dump_json(Json(id)) + "]",
               "@D@[\"finished\",1000,1000,null,null,null,null,null,null,null," + dump_json(Json(id)) + "]"};
  run.files = {{name, "not really a video"}};
  run.hold = hold;
  return run;
}

struct Scheduling : ::testing::Test {
  testing::Sandbox box;
  fs::path out = box.root() / "out";

  // Parts whose download runs go to `runner`; no job list is kept.
  WorkParts parts(std::shared_ptr<FakeRunner> const& runner) {
    WorkParts p;
    p.runner = runner;
    p.job_list = fs::path();
    p.timings.transient_wait = 0;
    p.timings.recover_waits = {0, 0, 0};
    return p;
  }
  OptionsPtr opts(Json extra = Json::object()) {
    Json o = {{"outdir", out.string()}, {"mode", "video"}};
    for (auto const& [k, v] : extra.items()) o[k] = v;
    return shared_options(o);
  }
};

// With one slot, the addresses of one request start one after another in
// the order given, each only when the one before it has ended.
TEST_F(Scheduling, OneSlotStartsTheAddressesInTheOrderGiven) {
  auto runner = std::make_shared<FakeRunner>([](auto const& argv) { return saves_video(argv[1]); });
  Manager m(box.settings(), box.tool_cache(), 1, parts(runner));
  Json urls = Json::array();
  for (int i = 1; i <= 5; ++i) urls.push_back("https://a.test/q" + std::to_string(i));
  auto r = route_download(m, {{"urls", urls}, {"outdir", out.string()}, {"mode", "video"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_TRUE(m.wait_idle(60));
  for (auto const& id : r.body["ids"]) EXPECT_EQ(m.get(id)->get_state(), JobState::done) << m.get(id)->as_dict().dump(1);
  EXPECT_EQ(runner->started(), urls.get<std::vector<std::string>>());
  EXPECT_EQ(runner->peak(), 1);
  EXPECT_TRUE(fs::is_regular_file(out / "q3.mp4"));
}

// The second job of a busy video waits without a worker or a child while a
// later job of another video runs to its end; it runs once the first ends.
TEST_F(Scheduling, TheLaterVideoRunsWhileTheSameVideoWaits) {
  auto runner = std::make_shared<FakeRunner>([](auto const& argv) {
    return saves_video(argv[1], argv[1].find("SameVideo02") != std::string::npos);
  });
  Manager m(box.settings(), box.tool_cache(), 2, parts(runner));
  auto first = m.add("https://www.youtube.com/watch?v=SameVideo02", opts());
  auto same = m.add("https://www.youtube.com/shorts/SameVideo02", opts());
  auto other = m.add("https://a.test/clip", opts());
  ASSERT_TRUE(wait_for([&] { return finished(*other); })) << other->as_dict().dump(1);
  EXPECT_EQ(other->get_state(), JobState::done) << other->as_dict().dump(1);
  EXPECT_FALSE(finished(*first));
  EXPECT_EQ(same->get_state(), JobState::queued);
  EXPECT_EQ(same->get_phase(), WAITING_FOR_VIDEO);
  EXPECT_EQ(same->child(), nullptr);
  m.cancel(first->id);
  ASSERT_TRUE(wait_for([&] { return finished(*first); }));
  EXPECT_EQ(first->get_state(), JobState::canceled);
  EXPECT_EQ(first->get_phase(), "취소됨");
  runner->let_all_go();
  ASSERT_TRUE(wait_for([&] { return finished(*same); }));
  EXPECT_EQ(same->get_state(), JobState::done) << same->as_dict().dump(1);
  // The first two ran side by side; the waiting one came last.
  auto started = runner->started();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started.back(), "https://www.youtube.com/shorts/SameVideo02");
}

// However many are queued, no more than `concurrency` run at once, and a
// queued job has no child until a slot is free.
TEST_F(Scheduling, NoMoreRunAtOnceThanTheSlots) {
  auto runner = std::make_shared<FakeRunner>([](auto const& argv) { return saves_video(argv[1], true); });
  Manager m(box.settings(), box.tool_cache(), 2, parts(runner));
  std::vector<std::shared_ptr<Job>> jobs;
  for (int i = 1; i <= 5; ++i) jobs.push_back(m.add("https://a.test/v" + std::to_string(i), opts()));
  ASSERT_TRUE(runner->wait_until([](int running, std::size_t) { return running == 2; }));
  EXPECT_EQ(jobs[2]->get_state(), JobState::queued);
  EXPECT_EQ(jobs[2]->child(), nullptr);
  runner->let_go("https://a.test/v1");
  ASSERT_TRUE(runner->wait_until([](int running, std::size_t started) { return started == 3 && running == 2; }));
  runner->let_all_go();
  ASSERT_TRUE(m.wait_idle(60));
  EXPECT_EQ(runner->peak(), 2);
  EXPECT_LE(m.workers(), 2);
  for (auto const& j : jobs) EXPECT_EQ(j->get_state(), JobState::done) << j->as_dict().dump(1);
}

// "동시에 받기" changed while jobs run: raised, the waiting jobs start at
// once; lowered, no running job is cut and no new one starts until fewer run
// than the new number; the workers past it leave.
TEST_F(Scheduling, ConcurrencyRaisedAndLoweredWhileJobsRun) {
  auto runner = std::make_shared<FakeRunner>([](auto const& argv) { return saves_video(argv[1], true); });
  Manager m(box.settings(), box.tool_cache(), 1, parts(runner));
  std::vector<std::shared_ptr<Job>> jobs;
  for (int i = 1; i <= 6; ++i) jobs.push_back(m.add("https://a.test/c" + std::to_string(i), opts()));
  ASSERT_TRUE(runner->wait_until([](int running, std::size_t) { return running == 1; }));

  m.set_slots(3);
  EXPECT_EQ(m.slots(), 3);
  ASSERT_TRUE(runner->wait_until([](int running, std::size_t started) { return running == 3 && started == 3; }));
  EXPECT_EQ(m.workers(), 3);

  m.set_slots(1);
  // All three go on; none was canceled.
  EXPECT_EQ(runner->running(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(jobs[i]->get_state(), JobState::running) << i;
  runner->let_go("https://a.test/c1");
  ASSERT_TRUE(wait_for([&] { return finished(*jobs[0]); }));
  runner->let_go("https://a.test/c2");
  ASSERT_TRUE(wait_for([&] { return finished(*jobs[1]); }));
  // One runs, as many as the new number: the fourth still waits.
  EXPECT_EQ(runner->started().size(), 3u);
  EXPECT_EQ(jobs[3]->get_state(), JobState::queued);
  ASSERT_TRUE(wait_for([&] { return m.workers() == 1; }));
  runner->let_go("https://a.test/c3");
  ASSERT_TRUE(runner->wait_until([](int running, std::size_t started) { return started == 4 && running == 1; }));
  runner->reset_peak();
  runner->let_all_go();
  ASSERT_TRUE(m.wait_idle(60));
  EXPECT_EQ(runner->peak(), 1);  // the rest one at a time
  for (auto const& j : jobs) EXPECT_EQ(j->get_state(), JobState::done) << j->as_dict().dump(1);
  EXPECT_EQ(runner->started().size(), 6u);
}

// The saved speed limit reaches every download run of a request.
TEST_F(Scheduling, TheSpeedLimitReachesEveryRun) {
  auto runner = std::make_shared<FakeRunner>([](auto const& argv) { return saves_video(argv[1]); });
  Manager m(box.settings(), box.tool_cache(), 2, parts(runner));
  auto r = route_download(m, {{"urls", {"https://a.test/s1", "https://a.test/s2"}},
                              {"outdir", out.string()},
                              {"rate_limit", 262144}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_TRUE(m.wait_idle(60));
  auto argvs = runner->argvs();
  ASSERT_EQ(argvs.size(), 2u);
  for (auto const& argv : argvs) {
    auto at = std::find(argv.begin(), argv.end(), "--limit-rate");
    ASSERT_NE(at, argv.end());
    ASSERT_NE(at + 1, argv.end());
    EXPECT_EQ(*(at + 1), "262144");
  }
}

// A cancel kills the running child; the job ends canceled with nothing saved.
TEST_F(Scheduling, CancelEndsTheRunningChild) {
  auto runner = std::make_shared<FakeRunner>([](auto const& argv) { return saves_video(argv[1], true); });
  Manager m(box.settings(), box.tool_cache(), 1, parts(runner));
  auto job = m.add("https://a.test/held", opts());
  ASSERT_TRUE(runner->wait_until([](int running, std::size_t) { return running == 1; }));
  ASSERT_TRUE(wait_for([&] { return job->child() != nullptr; }));
  m.cancel(job->id);
  ASSERT_TRUE(wait_for([&] { return finished(*job); }));
  EXPECT_EQ(job->get_state(), JobState::canceled);
  EXPECT_EQ(job->get_phase(), "취소됨");
  EXPECT_EQ(runner->running(), 0);
  EXPECT_FALSE(fs::exists(out / "held.mp4"));
  EXPECT_TRUE(m.wait_idle(30));
}

// What the runs said and left decides how the job ends.
TEST_F(Scheduling, OutcomeFollowsWhatTheRunLeft) {
  struct Case {
    char const* name;
    FakeRun run;
    std::string state;
    std::string phase;  // "" when only the state is checked
  };
  auto refused = [] {
    FakeRun r;
    r.lines = {"ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found"};
    r.code = 1;
    return r;
  };
  auto partly = saves_video("https://a.test/partly");
  partly.lines.push_back("ERROR: unable to download video subtitles: HTTP Error 404");
  partly.code = 1;
  auto nothing = FakeRun{};
  Case cases[] = {
      {"saved", saves_video("https://a.test/saved"), "done", "완료"},
      {"refused", refused(), "error", "실패"},
      {"partly", partly, "done", ""},
      {"nothing", nothing, "error", "실패"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runner = std::make_shared<FakeRunner>([&](auto const&) { return c.run; });
    Manager m(box.settings(), box.tool_cache(), 1, parts(runner));
    auto job = m.add(std::string("https://a.test/") + c.name, opts());
    ASSERT_TRUE(wait_for([&] { return finished(*job); }));
    Json d = job->as_dict();
    EXPECT_EQ(d["state"], c.state) << d.dump(1);
    if (!c.phase.empty()) {
      EXPECT_EQ(d["phase"], c.phase) << d.dump(1);
    }
    if (c.state == "error") {
      EXPECT_FALSE(d["error"].get<std::string>().empty()) << d.dump(1);
    }
  }
}

// A failed job queued again runs again with its own options, under its id.
TEST_F(Scheduling, RetryRunsTheJobAgainInItsPlace) {
  int runs = 0;
  auto runner = std::make_shared<FakeRunner>([&](auto const& argv) {
    if (++runs == 1) {
      FakeRun r;
      r.lines = {"ERROR: [generic] Unable to download webpage: HTTP Error 500: Internal Server Error"};
      r.code = 1;
      return r;
    }
    return saves_video(argv[1]);
  });
  Manager m(box.settings(), box.tool_cache(), 1, parts(runner));
  auto job = m.add("https://a.test/again", opts({{"quality", "720"}}));
  ASSERT_TRUE(wait_for([&] { return finished(*job); }));
  ASSERT_EQ(job->get_state(), JobState::error) << job->as_dict().dump(1);
  ASSERT_EQ(m.retry(job->id), Manager::RetryResult::queued);
  auto again = m.get(job->id);
  ASSERT_TRUE(again);
  ASSERT_TRUE(wait_for([&] { return finished(*again); }));
  EXPECT_EQ(again->get_state(), JobState::done) << again->as_dict().dump(1);
  EXPECT_EQ(again->options().quality, "720");
  EXPECT_EQ(runner->started().size(), 2u);
  EXPECT_EQ(m.snapshot().size(), 1u);
}

}  // namespace
}  // namespace vellomi::jobs
