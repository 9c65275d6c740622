// The job list's versions: GET /api/jobs with and without `since`, the
// removals it remembers, and the end-of-job listener.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/records.h"
#include "core/clock.h"
#include "jobs/job_list.h"
#include "jobs/manager.h"
#include "jobs/routes.h"
#include "local_jobs.h"
#include "served.h"
#include "support/media.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::wait_for;

// Stands in for the download: each run of a job waits until the test lets its
// address go once more (or it is cancelled), then ends "done", or "error" for an address with
// "fail" in it.
class Gate {
 public:
  void run(Job& job) {
    job.set_state(JobState::running, "받는 중");
    {
      std::unique_lock<std::mutex> g(mutex_);
      // A cancel is the job's stop request, which wakes the wait itself.
      cv_.wait(g, job.stop_token(), [&] { return all_ || passes_[job.url] > 0; });
      if (!all_ && !job.canceled) --passes_[job.url];
    }
    if (job.canceled) return;  // the manager writes "canceled"
    bool fail = job.url.find("fail") != std::string::npos;
    job.locked([&](Job& j) {
      j.state = fail ? JobState::error : JobState::done;
      j.phase = fail ? "실패" : "완료";
      j.percent = fail ? j.percent : 100.0;
    });
  }
  void let_go(std::string const& url) {
    std::lock_guard<std::mutex> g(mutex_);
    ++passes_[url];
    cv_.notify_all();
  }
  void let_all_go() {
    std::lock_guard<std::mutex> g(mutex_);
    all_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::map<std::string, int> passes_;
  bool all_ = false;
};

// Lets every gated job go before the manager declared ahead of it is destroyed.
struct LetGo {
  Gate& gate;
  ~LetGo() { gate.let_all_go(); }
};

Json reply_of(Manager& m, Json const& body = Json::object()) {
  RouteReply r = route_jobs(m, tools::Records{}, body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (Json{{"ok", true}}));
  if (!r.bytes) return nullptr;
  return Json::parse(*r.bytes);
}

std::uint64_t version_of(Json const& reply) { return reply["version"].get<std::uint64_t>(); }

std::vector<std::string> ids_of(Json const& jobs) {
  std::vector<std::string> out;
  for (auto const& j : jobs) out.push_back(j["id"]);
  return out;
}

bool finished_state(Json const& job) {
  return job["state"] == "done" || job["state"] == "error" || job["state"] == "canceled";
}

// What a screen holds: the list it rebuilds from replies, as the screen does.
struct View {
  std::uint64_t version = 0;
  bool known = false;
  Json jobs = Json::array();

  void apply(Json const& reply) {
    version = version_of(reply);
    if (!reply.contains("order")) {
      jobs = reply["jobs"];
      known = true;
      return;
    }
    std::map<std::string, Json> by_id;
    for (auto const& j : jobs) by_id[j["id"]] = j;
    for (auto const& id : reply["removed"]) by_id.erase(id.get<std::string>());
    for (auto const& j : reply["jobs"]) by_id[j["id"]] = j;
    Json rebuilt = Json::array();
    for (auto const& id : reply["order"]) {
      auto it = by_id.find(id.get<std::string>());
      EXPECT_NE(it, by_id.end()) << "an id in the order that the screen never got: " << id;
      if (it != by_id.end()) rebuilt.push_back(it->second);
    }
    jobs = rebuilt;
  }

  // Polls once: the whole list first, then what changed since.
  void poll(Manager& m) {
    Json body = known ? Json{{"since", std::to_string(version)}} : Json::object();
    Json reply = reply_of(m, body);
    if (known) EXPECT_TRUE(reply.contains("order")) << reply.dump();
    apply(reply);
  }
};

struct ListChanges : testing::LocalJobs {
  Gate gate;

  WorkParts gated() {
    WorkParts p = parts();
    p.job_list = fs::path();  // kept nowhere
    p.run = [this](Job& job) { gate.run(job); };
    return p;
  }

  static void wait_state(Job const& job, JobState state) {
    ASSERT_TRUE(wait_for([&] { return job.get_state() == state; })) << job.as_dict().dump(1);
  }
};

TEST_F(ListChanges, SinceCases) {
  Manager m(box.settings(), box.tool_cache(), 2, gated());
  LetGo let_go{gate};
  auto a = m.add("https://a.test/one", opts());
  auto b = m.add("https://b.test/two", opts());
  auto c = m.add("https://c.test/three", opts());
  wait_state(*a, JobState::running);
  wait_state(*b, JobState::running);
  gate.let_go(a->url);
  wait_state(*a, JobState::done);
  // Its worker has let go of the first job once it takes the third: from
  // here nothing moves until the test says so.
  wait_state(*c, JobState::running);

  Json full = reply_of(m);
  ASSERT_TRUE(full.is_object());
  std::uint64_t v0 = version_of(full);
  EXPECT_EQ(m.version(), v0);
  EXPECT_EQ(full["ok"], true);
  EXPECT_EQ(ids_of(full["jobs"]), (std::vector<std::string>{a->id, b->id, c->id}));
  EXPECT_TRUE(full["maint"].is_object());
  EXPECT_FALSE(full.contains("order"));
  EXPECT_FALSE(full.contains("removed"));
  // The whole reply is what the snapshot says, member for member.
  EXPECT_EQ(full["jobs"], m.snapshot());

  // Nothing changed: the very same bytes.
  auto again = route_jobs(m, tools::Records{}, {});
  ASSERT_TRUE(again.bytes);
  EXPECT_EQ(Json::parse(*again.bytes), full);

  // Changes after v0: progress of one job, the end of another, a removal, a new job.
  b->set_pct(40);
  gate.let_go(c->url);
  wait_state(*c, JobState::done);
  m.remove(a->id);
  auto d = m.add("https://d.test/four", opts());
  wait_state(*d, JobState::running);  // then nothing moves until the test says so
  std::uint64_t v1 = m.version();
  EXPECT_GT(v1, v0);
  Json now = reply_of(m);
  std::vector<std::string> order = {b->id, c->id, d->id};
  EXPECT_EQ(ids_of(now["jobs"]), order);

  struct Case {
    char const* name;
    Json body;
    bool changes_only;
    std::vector<std::string> jobs;
    std::vector<std::string> removed;
  };
  std::vector<Case> cases = {
      {"absent", Json::object(), false, order, {}},
      {"not a number", {{"since", "abc"}}, false, order, {}},
      {"empty", {{"since", ""}}, false, order, {}},
      {"negative", {{"since", "-1"}}, false, order, {}},
      {"fraction", {{"since", "1.5"}}, false, order, {}},
      {"digits then letters", {{"since", "12x"}}, false, order, {}},
      {"past any version", {{"since", "99999999999999999999999"}}, false, order, {}},
      {"newer than the version", {{"since", std::to_string(v1 + 1)}}, false, order, {}},
      {"a number as JSON", {{"since", v1}}, true, {}, {}},
      {"current", {{"since", std::to_string(v1)}}, true, {}, {}},
      {"before the changes", {{"since", std::to_string(v0)}}, true, {b->id, c->id, d->id}, {a->id}},
      {"from the start", {{"since", "0"}}, true, order, {a->id}},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    Json r = reply_of(m, k.body);
    EXPECT_EQ(version_of(r), v1);
    EXPECT_EQ(r["ok"], true);
    EXPECT_TRUE(r["maint"].is_object());
    EXPECT_EQ(ids_of(r["jobs"]), k.jobs) << r.dump();
    EXPECT_EQ(r.contains("order"), k.changes_only);
    EXPECT_EQ(r.contains("removed"), k.changes_only);
    if (!k.changes_only) continue;
    EXPECT_EQ(r["order"], Json(order));
    EXPECT_EQ(r["removed"], Json(k.removed));
    // Changed jobs come whole, as the full list has them.
    for (auto const& j : r["jobs"])
      for (auto const& f : now["jobs"])
        if (f["id"] == j["id"]) EXPECT_EQ(j, f);
  }

  // Only the progressing job changes while the others stand still.
  b->set_pct(60);
  Json only = reply_of(m, {{"since", std::to_string(v1)}});
  EXPECT_EQ(ids_of(only["jobs"]), (std::vector<std::string>{b->id}));
  EXPECT_EQ(only["jobs"][0]["percent"], 60.0);
  EXPECT_EQ(only["removed"], Json::array());
}

TEST_F(ListChanges, QuestionOlderThanTheKeptRemovalsGetsTheWholeList) {
  Manager m(box.settings(), box.tool_cache(), 1, gated());
  LetGo let_go{gate};
  auto keep = m.add("https://keep.test/x", opts());
  wait_state(*keep, JobState::running);
  std::uint64_t before = m.version();
  // Queued jobs removed at once: one more removal than the list remembers.
  for (std::size_t i = 0; i <= REMOVED_KEEP; ++i) {
    auto j = m.add("https://gone.test/" + std::to_string(i), opts());
    m.remove(j->id);
  }
  std::uint64_t after = m.version();
  Json old = reply_of(m, {{"since", std::to_string(before)}});
  EXPECT_FALSE(old.contains("order")) << "too old to answer";
  EXPECT_EQ(ids_of(old["jobs"]), (std::vector<std::string>{keep->id}));
  EXPECT_EQ(version_of(old), after);

  // The newest removals are still known.
  auto last = m.add("https://gone.test/last", opts());
  std::uint64_t added = m.version();
  m.remove(last->id);
  Json recent = reply_of(m, {{"since", std::to_string(added)}});
  ASSERT_TRUE(recent.contains("order")) << recent.dump();
  EXPECT_EQ(recent["removed"], Json({last->id}));
  EXPECT_EQ(recent["order"], Json({keep->id}));
  EXPECT_EQ(recent["jobs"], Json::array());
}

TEST_F(ListChanges, ChangesAppliedInOrderRebuildTheWholeList) {
  Manager m(box.settings(), box.tool_cache(), 2, gated());
  LetGo let_go{gate};
  View view;
  auto check = [&](char const* step) {
    SCOPED_TRACE(step);
    // A job may move between the two replies; then the screen polls again,
    // until both were made at one version.
    for (;;) {
      view.poll(m);
      Json full = reply_of(m);
      if (version_of(full) != view.version) continue;
      EXPECT_EQ(view.jobs, full["jobs"]);
      break;
    }
  };

  check("empty");
  auto a = m.add("https://a.test/1", opts());
  auto b = m.add("https://b.test/fail", opts());
  auto c = m.add("https://c.test/3", opts());
  check("three added");
  wait_state(*a, JobState::running);
  wait_state(*b, JobState::running);
  a->set_pct(25);
  check("progress");
  gate.let_go(a->url);
  wait_state(*a, JobState::done);
  check("one done");
  wait_state(*c, JobState::running);
  m.cancel(c->id);
  wait_state(*c, JobState::canceled);
  check("one cancelled");
  gate.let_go(b->url);
  wait_state(*b, JobState::error);
  check("one failed");
  m.remove(a->id);
  check("one removed");
  ASSERT_EQ(m.retry(b->id), Manager::RetryResult::queued);
  check("retried in its place");
  auto d = m.add("https://d.test/4", opts());
  check("one more");
  gate.let_go(d->url);
  ASSERT_TRUE(wait_for([&] { return m.get(b->id)->get_state() == JobState::running; }));
  check("retry running");
  wait_state(*d, JobState::done);
  m.clear_finished();
  check("finished cleared");
  auto ids = ids_of(view.jobs);
  EXPECT_EQ(ids, (std::vector<std::string>{b->id}));
  gate.let_all_go();
  ASSERT_TRUE(m.wait_idle(30));
  check("all ended");
  // A screen that starts late gets the same list from nothing.
  View late;
  late.poll(m);
  EXPECT_EQ(late.jobs, view.jobs);
}

TEST_F(ListChanges, PollingWhileJobsMoveMissesNothing) {
  Manager m(box.settings(), box.tool_cache(), 3, gated());
  LetGo let_go{gate};
  std::vector<std::shared_ptr<Job>> jobs;
  for (int i = 0; i < 3; ++i) jobs.push_back(m.add("https://m.test/" + std::to_string(i), opts()));
  for (auto const& j : jobs) wait_state(*j, JobState::running);
  std::atomic<bool> writing{true};
  // Progress of every job, as fast as it comes, while a screen polls.
  std::thread writer([&] {
    for (int step = 0; step < 3000; ++step) jobs[step % 3]->set_pct((step % 1000) / 10.0);
    writing = false;
  });
  View view;
  int polls = 0;
  while (writing) {
    view.poll(m);
    ++polls;
  }
  writer.join();
  view.poll(m);
  EXPECT_EQ(view.version, m.version());
  EXPECT_EQ(view.jobs, reply_of(m)["jobs"]) << polls << " polls";
}

TEST_F(ListChanges, ListenerHearsEachEndOnceAndTheBatchEndOnce) {
  std::mutex mutex;
  std::vector<JobEnd> ends;
  auto heard = [&] {
    std::lock_guard<std::mutex> g(mutex);
    return ends;
  };
  std::shared_ptr<Job> a, b, c;
  {
    // No LetGo here: the job left running ends by the manager's shutdown.
    Manager m(box.settings(), box.tool_cache(), 2, gated());
    m.on_job_ended([&](JobEnd const& end) {
      std::lock_guard<std::mutex> g(mutex);
      ends.push_back(end);
    });
    a = m.add("https://a.test/1", opts());
    b = m.add("https://b.test/fail", opts());
    c = m.add("https://c.test/3", opts());
    wait_state(*a, JobState::running);
    a->locked([](Job& j) { j.title = "첫 영상"; });
    gate.let_go(a->url);
    ASSERT_TRUE(wait_for([&] { return heard().size() == 1; }));
    m.cancel(c->id);  // no process to stop: it ends at once
    ASSERT_TRUE(wait_for([&] { return heard().size() == 2; }));
    gate.let_go(b->url);
    ASSERT_TRUE(wait_for([&] { return heard().size() == 3; }));
    ASSERT_TRUE(m.wait_idle(30));

    auto got = heard();
    EXPECT_EQ(got[0].id, a->id);
    EXPECT_EQ(got[0].url, a->url);
    EXPECT_EQ(got[0].title, "첫 영상");
    EXPECT_EQ(got[0].state, JobState::done);
    EXPECT_EQ(got[0].phase, "완료");
    EXPECT_FALSE(got[0].batch_over);
    EXPECT_EQ(got[1].id, c->id);
    EXPECT_EQ(got[1].state, JobState::canceled);
    EXPECT_FALSE(got[1].batch_over);
    EXPECT_EQ(got[2].id, b->id);
    EXPECT_EQ(got[2].state, JobState::error);
    EXPECT_TRUE(got[2].batch_over);

    // A retry is a new run: its end is heard again, and it closes a new batch.
    ASSERT_EQ(m.retry(a->id), Manager::RetryResult::queued);
    gate.let_go(a->url);
    ASSERT_TRUE(wait_for([&] { return heard().size() == 4; }));
    EXPECT_EQ(heard()[3].id, a->id);
    EXPECT_TRUE(heard()[3].batch_over);

    // A job still running when the manager goes is not news.
    auto e = m.add("https://e.test/5", opts());
    wait_state(*e, JobState::running);
  }
  EXPECT_EQ(heard().size(), 4u);
  // Every job told once: more writes after the end tell nothing.
  a->set_pct(100);
  EXPECT_EQ(heard().size(), 4u);
}

TEST_F(ListChanges, EndTimeIsKeptAndComesBackWithTheList) {
  Manager m(box.settings(), box.tool_cache(), 1, gated());
  LetGo let_go{gate};
  double before = now_seconds();
  auto a = m.add("https://a.test/1", opts());
  wait_state(*a, JobState::running);
  Json running = a->as_dict();
  EXPECT_FALSE(running.contains("ended_at")) << running.dump();
  gate.let_go(a->url);
  wait_state(*a, JobState::done);
  Json done = a->as_dict();
  ASSERT_TRUE(done.contains("ended_at")) << done.dump();
  double ended = done["ended_at"];
  EXPECT_GE(ended, before);
  EXPECT_LE(ended, now_seconds());

  Json record = stored_record(*a);
  EXPECT_EQ(record["ended_at"], ended);
  auto back = restored_job(record);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->as_dict()["ended_at"], ended);

  // A retry has no end until it ends again.
  ASSERT_EQ(m.retry(a->id), Manager::RetryResult::queued);
  auto again = m.get(a->id);
  ASSERT_TRUE(wait_for([&] { return again->get_state() == JobState::running; }));
  EXPECT_FALSE(again->as_dict().contains("ended_at"));
  EXPECT_FALSE(stored_record(*again).contains("ended_at"));

  // A record of a running job comes back interrupted, ended when it was read.
  Json was_running = record;
  was_running.erase("ended_at");
  was_running["state"] = "running";
  double reading = now_seconds();
  auto interrupted = restored_job(was_running);
  ASSERT_TRUE(interrupted);
  Json i = interrupted->as_dict();
  EXPECT_EQ(i["phase"], INTERRUPTED_PHASE);
  ASSERT_TRUE(i.contains("ended_at"));
  EXPECT_GE(i["ended_at"].get<double>(), reading);
}

TEST_F(ListChanges, PlaylistEntriesBelongToTheirAddressAndAreNeverSaved) {
  Manager m(box.settings(), box.tool_cache(), 2, gated());
  LetGo let_go{gate};
  fs::path config = box.data_dir() / "config.json";
  std::string list = "https://a.test/list";
  std::string other = "https://b.test/video";
  for (Json bad : {Json("1,,3"), Json("a"), Json(""), Json("1-"), Json(" 1"), Json("1;2"), Json(3),
                   Json("--exec=x")}) {
    auto r = route_download(m, {{"urls", {list}}, {"items", {{list, bad}}}});
    EXPECT_EQ(r.status, 400) << bad.dump();
    EXPECT_EQ(r.body["error"], "재생목록 항목 번호가 올바르지 않습니다.") << bad.dump();
  }
  for (Json bad : {Json("1,3"), Json::array({"1,3"}), Json(1)}) {
    auto r = route_download(m, {{"urls", {list}}, {"items", bad}});
    EXPECT_EQ(r.status, 400) << bad.dump();
    EXPECT_EQ(r.body["error"], "재생목록 항목 번호가 올바르지 않습니다.") << bad.dump();
  }
  EXPECT_FALSE(fs::exists(config));
  EXPECT_TRUE(m.snapshot().empty());

  auto r = route_download(m, {{"urls", {list, other}},
                              {"mode", "none"},
                              {"items", {{"  " + list + " ", "1,3,5-7"}}},
                              {"items_total", {{list, 9}, {other, "many"}}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(r.body["ids"].size(), 2u);
  Json saved = Json::parse(testing::read_file(config));
  EXPECT_FALSE(saved.contains("items"));
  EXPECT_FALSE(saved.contains("items_total"));
  EXPECT_FALSE(saved.contains(PLAYLIST_ITEMS_KEY));

  auto picked = m.get(r.body["ids"][0]);
  auto plain = m.get(r.body["ids"][1]);
  Json p = picked->as_dict();
  EXPECT_EQ(p[PLAYLIST_ITEMS_KEY], "1,3,5-7");
  EXPECT_EQ(p[ITEMS_TOTAL_KEY], 9);
  Json q = plain->as_dict();
  EXPECT_FALSE(q.contains(PLAYLIST_ITEMS_KEY)) << q.dump();
  EXPECT_FALSE(q.contains(ITEMS_TOTAL_KEY)) << q.dump();

  // Kept in the job list, so a retry asks for the same entries.
  Json record = stored_record(*picked);
  EXPECT_EQ(record["opts"][PLAYLIST_ITEMS_KEY], "1,3,5-7");
  EXPECT_EQ(record["opts"][ITEMS_TOTAL_KEY], 9);
  gate.let_all_go();
  ASSERT_TRUE(m.wait_idle(30));
  ASSERT_EQ(m.retry(picked->id), Manager::RetryResult::queued);
  Json retried = m.get(picked->id)->as_dict();
  EXPECT_EQ(retried[PLAYLIST_ITEMS_KEY], "1,3,5-7");
  EXPECT_EQ(retried[ITEMS_TOTAL_KEY], 9);
}

TEST_F(ListChanges, ChosenEntriesOfARealPlaylistAreTheOnlyOnesFetched) {
  testing::make_mp4(www / "first.mp4");
  testing::make_mp4(www / "second.mp4");
  testing::make_mp4(www / "third.mp4");
  testing::write_file(www / "three.html",
                      testing::html_page("세 영상", {{"first.mp4", "video/mp4", {}},
                                                     {"second.mp4", "video/mp4", {}},
                                                     {"third.mp4", "video/mp4", {}}}));
  WorkParts p = parts();
  p.job_list = fs::path();
  Manager m(box.settings(), box.tool_cache(), 1, p);
  std::string url = srv.url("/three.html");
  auto r = route_download(m, {{"urls", {url}},
                              {"outdir", out.string()},
                              {"mode", "video"},
                              {"quality", "best"},
                              {"items", {{url, "1,3"}}},
                              {"items_total", {{url, 3}}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  auto job = m.get(r.body["ids"][0]);
  ASSERT_TRUE(wait_for([&] { return testing::finished(*job); }, 180));
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["files"].size(), 2u) << d.dump(1);
  EXPECT_GT(srv.hits("/first.mp4"), 0);
  EXPECT_EQ(srv.hits("/second.mp4"), 0) << "an entry that was not chosen";
  EXPECT_GT(srv.hits("/third.mp4"), 0);
}

struct ServedList : testing::ServedEngine {};

TEST_F(ServedList, ScreenPollingChangesRebuildsTheListOverHttp) {
  testing::make_mp4(www / "a.mp4");
  testing::make_mp4(www / "b.mp4");
  auto engine = start_engine();
  ASSERT_GT(engine.port, 0) << engine.address;

  Json first = api(engine, "GET", "/api/jobs");
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["jobs"], Json::array());
  EXPECT_FALSE(first.contains("order"));
  View view;
  view.apply(first);

  Json queued = api(engine, "POST", "/api/download",
                    {{"urls", {srv.url("/a.mp4"), srv.url("/b.mp4")}}, {"outdir", out.string()},
                     {"mode", "video"}, {"quality", "best"}});
  ASSERT_EQ(queued["ok"], true) << queued.dump();
  auto poll = [&] {
    Json r = api(engine, "GET", "/api/jobs?since=" + std::to_string(view.version));
    EXPECT_TRUE(r.contains("order")) << r.dump();
    view.apply(r);
  };
  ASSERT_TRUE(wait_for([&] {
    poll();
    // Ended and settled: the worker's last write (the speed back to 0) is in.
    auto settled = [](Json const& j) { return finished_state(j) && j["speed"] == 0.0 && j["eta"].is_null(); };
    return view.jobs.size() == 2 && settled(view.jobs[0]) && settled(view.jobs[1]);
  }, 180)) << view.jobs.dump(1);
  poll();
  Json full = api(engine, "GET", "/api/jobs");
  EXPECT_EQ(version_of(full), view.version);
  EXPECT_EQ(view.jobs, full["jobs"]);
  for (auto const& j : full["jobs"]) {
    EXPECT_EQ(j["state"], "done") << j.dump(1);
    EXPECT_TRUE(j["ended_at"].is_number()) << j.dump(1);
  }

  std::string gone = queued["ids"][0];
  ASSERT_EQ(api(engine, "POST", "/api/remove", {{"id", gone}})["ok"], true);
  Json after = api(engine, "GET", "/api/jobs?since=" + std::to_string(view.version));
  EXPECT_EQ(after["removed"], Json::array({gone}));
  EXPECT_EQ(after["order"], Json::array({queued["ids"][1]}));
  // Only a job written to since may come again (a worker's last write can land
  // after the state it shows), and then as the screen already holds it.
  for (auto const& j : after["jobs"]) {
    EXPECT_EQ(j["id"], queued["ids"][1]) << j.dump(1);
    for (auto const& held : view.jobs)
      if (held["id"] == j["id"]) EXPECT_EQ(j, held);
  }
  view.apply(after);
  EXPECT_EQ(view.jobs, api(engine, "GET", "/api/jobs")["jobs"]);

  // A question the engine cannot answer gets the whole list.
  for (std::string since : {std::string("x"), std::to_string(view.version + 5)}) {
    Json whole = api(engine, "GET", "/api/jobs?since=" + since);
    EXPECT_FALSE(whole.contains("order")) << since;
    EXPECT_EQ(whole["jobs"], view.jobs) << since;
  }

  // The end time stays with the job across a restart.
  ::kill(engine.proc.pid(), SIGTERM);
  engine.proc.wait();
  auto engine2 = start_engine();
  ASSERT_GT(engine2.port, 0) << engine2.address;
  Json restarted = api(engine2, "GET", "/api/jobs");
  ASSERT_EQ(restarted["jobs"].size(), 1u) << restarted.dump(1);
  EXPECT_EQ(restarted["jobs"][0]["id"], view.jobs[0]["id"]);
  EXPECT_EQ(restarted["jobs"][0]["ended_at"], view.jobs[0]["ended_at"]);
  ::kill(engine2.proc.pid(), SIGTERM);
  engine2.proc.wait();
}

}  // namespace
}  // namespace vellomi::jobs
