/*
 * Checks how a download request turns into queued jobs. Two conversions come first, address to
 * video key and setting to slot count. Then a Manager runs in a sandbox, where jobs with the same
 * key wait for one another and a finished job makes room once 80 are listed. Last come the
 * handlers, which check a JSON body before anything is saved or queued. Jobs run on threads of
 * their own, so the tests wait for a state before relying on it.
 */
#include "tools/records.h"
#include "jobs/manager.h"

#include <gtest/gtest.h>

#include <optional>

#include "jobs/command_line.h"
#include "jobs/routes.h"
#include "settings/config.h"
#include "settings/folders.h"
#include "settings/services.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::wait_for;

jobs::OptionsPtr opts_of(Json j) { return jobs::shared_options(std::move(j)); }

TEST(VideoKey, SharedByTheFormsOfOneVideo) {
  struct Case {
    std::string url;
    std::string key;
  };
  // The id has eleven characters. In the "short" case v holds five, and in the xv case the
  // parameter's name merely ends in v, so neither gives an id and the trimmed address is its own
  // key.
  Case const cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?feature=x&v=dQw4w9WgXcQ&t=3", "dQw4w9WgXcQ"},
      {"https://youtu.be/dQw4w9WgXcQ?si=abc", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/live/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?v=short", "https://www.youtube.com/watch?v=short"},
      {"https://x.test/page?xv=dQw4w9WgXcQ", "https://x.test/page?xv=dQw4w9WgXcQ"},
      {"  https://x.test/a  ", "https://x.test/a"},
      // The first place wins.
      {"https://youtu.be/AAAAAAAAAAA?v=BBBBBBBBBBB", "AAAAAAAAAAA"},
  };
  std::string const host = settings::Services{}.youtube_short_host;
  for (auto const& c : cases) EXPECT_EQ(video_key(c.url, host), c.key) << c.url;
  // Another short-link host is that host's alone.
  EXPECT_EQ(video_key("https://short.test/dQw4w9WgXcQ", "short.test"), "dQw4w9WgXcQ");
  EXPECT_EQ(video_key("https://youtu.be/dQw4w9WgXcQ", "short.test"), "https://youtu.be/dQw4w9WgXcQ");
  // The dot in the host must match a literal dot; as a pattern's wildcard it would accept the X
  // here.
  EXPECT_EQ(video_key("https://shortXtest/dQw4w9WgXcQ", "short.test"), "https://shortXtest/dQw4w9WgXcQ");
}

TEST(Concurrency, ReadAsAWholeNumberAtLeastOne) {
  struct Case {
    Json value;
    int slots;
  };
  // Fractions are cut, not rounded, so 2.7 gives 2, and results below 1 are raised, so 0 and -3
  // give 1. The text "3" is read as a number. What cannot be read falls back to 2, and so does
  // true, which as a number would give 1.
  Case const cases[] = {{2, 2},   {1, 1},      {5, 5},     {0, 1},         {-3, 1},
                        {2.7, 2}, {"3", 3},    {"x", 2},   {nullptr, 2},   {Json::array(), 2},
                        {true, 2}, {"", 2}};
  for (auto const& c : cases) EXPECT_EQ(concurrency_slots(c.value), c.slots) << c.value.dump();
}

// Jobs of one address wait behind the test's hold on its video, so they
// stay unfinished without any process; "none" jobs end at once.
TEST(Manager, EightyJobRule) {
  Sandbox box;
  std::string const held = "https://www.youtube.com/watch?v=HeldHeldHel";
  {
    Manager m(box.settings(), box.tool_cache(), 2);
    auto hold = m.hold_video(held);
    auto none = opts_of({{"mode", "none"}});
    std::vector<std::shared_ptr<Job>> jobs;
    // The third job, at index 2, gets a video of its own, so the hold does not stop it and it can
    // finish while the other 79 wait.
    for (int i = 1; i <= 80; ++i)
      jobs.push_back(i == 3 ? m.add("https://youtu.be/FinishedJob", none) : m.add(held, none));
    // This must come before the next add: with 80 unfinished jobs nothing could be dropped and the
    // list would reach 81.
    ASSERT_TRUE(wait_for([&] { return jobs[2]->get_state() == JobState::error; }));
    EXPECT_EQ(jobs[2]->get_phase(), "실패");
    EXPECT_EQ(jobs[2]->locked([](Job& j) { return j.error; }), "무엇을 받을지 하나 이상 골라 주세요.");

    // The 81st job pushes out the finished one, 80 + 1 - 1 = 80, and the order stays oldest first.
    auto extra = m.add(held, none);
    Json list = m.snapshot();
    ASSERT_EQ(list.size(), 80u);
    for (auto const& s : list) EXPECT_NE(s["id"], jobs[2]->id);
    EXPECT_EQ(list.back()["id"], extra->id);
    EXPECT_EQ(list.front()["id"], jobs[0]->id);

    // Nothing finished: the list grows past 80.
    auto more = m.add(held, none);
    EXPECT_EQ(m.snapshot().size(), 81u);

    // Cancelling a queued job shows at once, before its thread looks.
    m.cancel(more->id);
    EXPECT_EQ(more->get_state(), JobState::canceled);
    EXPECT_EQ(more->get_phase(), "취소됨");
    // The job at index 2 has already left the list, so its error state does not disturb the check
    // below.
    for (auto const& j : jobs) m.cancel(j->id);
    m.cancel(extra->id);
    // The hold is still in place, so a canceled job has to stop waiting without its video coming
    // free.
    EXPECT_TRUE(m.wait_idle(60));
    for (auto const& s : m.snapshot()) EXPECT_EQ(s["state"], "canceled");
    m.clear_finished();
    EXPECT_TRUE(m.snapshot().empty());
  }
}

TEST(Manager, WaitingForTheSameVideoShowsItsPhase) {
  Sandbox box;
  std::string const url = "https://www.youtube.com/watch?v=WaitWaitWai";
  Manager m(box.settings(), box.tool_cache(), 2);
  // Taken through the short link while the job uses the long one: both reduce to the key
  // WaitWaitWai. The optional lets the test give up the hold midway.
  std::optional<Manager::VideoHold> hold(m.hold_video("https://youtu.be/WaitWaitWai"));
  auto job = m.add(url, opts_of({{"mode", "none"}}));
  EXPECT_TRUE(wait_for([&] { return job->get_phase() == "같은 영상의 앞 작업이 끝나기를 기다리는 중"; }));
  EXPECT_EQ(job->get_state(), JobState::queued);
  // With the video free the job gets its turn, and ends in error because mode "none" asks for
  // nothing.
  hold.reset();
  ASSERT_TRUE(wait_for([&] { return job->get_state() == JobState::error; }));
  EXPECT_TRUE(m.wait_idle(30));
}

TEST(JobRoutes, DownloadCancelRemoveClear) {
  Sandbox box;
  Manager m(box.settings(), box.tool_cache(), 2);
  fs::path config = box.data_dir() / "config.json";

  for (Json body : {Json::object(), Json{{"urls", Json::array()}},
                    Json{{"urls", {"  ", "", "\t"}}}, Json{{"urls", "https://youtu.be/x"}}}) {
    // A missing list, an empty one, one of blanks and a bare string are answered alike: even a
    // single address has to come inside an array.
    auto r = route_download(m, body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_EQ(r.body, (Json{{"ok", false}, {"error", "주소가 비어 있습니다."}}));
  }
  EXPECT_FALSE(fs::exists(config));  // nothing saved
  EXPECT_TRUE(m.snapshot().empty());

  // A folder that cannot be used exactly as given: refused, nothing saved, no job.
  for (Json outdir : {Json("reldir/sub"), Json(7), Json(std::string("/tmp/a\0b", 8))}) {
    // The first folder is relative and the second is no string. The explicit length 8 keeps the
    // zero byte in the third, which would otherwise end at /tmp/a.
    auto refused = route_download(m, {{"urls", {"https://a.test/x"}}, {"outdir", outdir}});
    EXPECT_EQ(refused.status, 400) << outdir.dump();
    EXPECT_EQ(refused.body["error"], settings::BAD_OUTDIR_TEXT);
  }
  EXPECT_FALSE(fs::exists(config));
  EXPECT_TRUE(m.snapshot().empty());

  auto r = route_download(
      m, {{"urls", {"https://a.test/x", "  https://a.test/x  ", "https://b.test/y"}},
          {"mode", "none"}, {"want_comments", false}});
  ASSERT_EQ(r.status, 200);
  // The second address equals the first once trimmed, so three entries give two jobs.
  ASSERT_EQ(r.body["ids"].size(), 2u);
  EXPECT_EQ(r.body["ok"], true);
  EXPECT_TRUE(fs::exists(config));
  auto listed = route_jobs(m, tools::Records{}, {});
  EXPECT_EQ(listed.body, (Json{{"ok", true}}));
  ASSERT_TRUE(listed.bytes);
  Json list = Json::parse(*listed.bytes);
  EXPECT_EQ(list["ok"], true);
  ASSERT_EQ(list["jobs"].size(), 2u);
  EXPECT_EQ(list["jobs"][0]["url"], "https://a.test/x");
  EXPECT_EQ(list["jobs"][1]["url"], "https://b.test/y");
  EXPECT_TRUE(list["maint"].is_object());
  EXPECT_EQ(list["jobs"][0]["opts"]["mode"], "none");

  // A cookie choice the engine does not know: refused before anything is
  // saved or queued, and a retry with one likewise.
  for (Json cookies : {Json("netscape"), Json("chrome\n--exec=x"), Json(3), Json("firefox:")}) {
    auto bad = route_download(m, {{"urls", {"https://a.test/z"}}, {"cookies", cookies}});
    EXPECT_EQ(bad.status, 400) << cookies.dump();
    EXPECT_EQ(bad.body, (Json{{"ok", false}, {"error", BAD_COOKIES_TEXT}}));
    // The id belongs to a listed job, so the refusal comes from the cookie choice and not from the
    // id.
    auto again = route_retry(m, {{"id", r.body["ids"][0]}, {"cookies", cookies}});
    EXPECT_EQ(again.status, 400) << cookies.dump();
  }
  EXPECT_EQ(m.snapshot().size(), 2u);

  // Addresses typed without a scheme are queued as https, once each.
  auto bare = route_download(m, {{"urls", {"www.youtube.com/watch?v=abcdefghijk", "youtu.be/bcdefghijkl",
                                           "https://youtu.be/bcdefghijkl", "m.youtube.com/watch?v=cdefghijklm"}},
                                 {"mode", "none"}, {"want_comments", false}});
  ASSERT_EQ(bare.status, 200) << bare.body.dump();
  // The second and third entries are one address once https is added, so four give three.
  ASSERT_EQ(bare.body["ids"].size(), 3u);
  std::vector<std::string> queued;
  for (auto const& id : bare.body["ids"]) queued.push_back(m.get(id.get<std::string>())->url);
  EXPECT_EQ(queued, (std::vector<std::string>{"https://www.youtube.com/watch?v=abcdefghijk",
                                              "https://youtu.be/bcdefghijkl",
                                              "https://m.youtube.com/watch?v=cdefghijklm"}));
  ASSERT_TRUE(m.wait_idle(30));
  // Leaves the first two jobs in the list, which the later count relies on: 2 + 3 - 3 - 1 = 1.
  for (auto const& id : bare.body["ids"]) route_remove(m, {{"id", id}});

  for (Json body : {Json::object(), Json{{"id", "nope"}}, Json{{"id", 5}}}) {
    EXPECT_EQ(route_cancel(m, body).body, (Json{{"ok", true}}));
    EXPECT_EQ(route_remove(m, body).body, (Json{{"ok", true}}));
  }
  ASSERT_TRUE(m.wait_idle(30));
  EXPECT_EQ(route_remove(m, {{"id", r.body["ids"][0]}}).body["ok"], true);
  EXPECT_EQ(m.snapshot().size(), 1u);
  EXPECT_EQ(route_clear(m, {}).body, (Json{{"ok", true}}));
  EXPECT_TRUE(m.snapshot().empty());
}

}  // namespace
}  // namespace vellomi::jobs
