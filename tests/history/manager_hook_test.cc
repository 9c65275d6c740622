// The job manager keeps every job that ends in the history, and a new
// history takes the finished jobs of the list it reads back.
#include <gtest/gtest.h>

#include <filesystem>

#include "history/history.h"
#include "jobs/local_jobs.h"
#include "jobs/manager.h"
#include "support/media.h"
#include "support/sandbox.h"

namespace vellomi::history {
namespace {

namespace fs = std::filesystem;
using testing::wait_for;

// Runs a real job manager with a History attached through WorkParts and checks what passes from
// one to the other. One test downloads from the local server and compares each stored entry with
// the job it came from; the other starts a manager on a prepared job list and looks at what was
// imported. WorkParts holds a plain pointer to the History, so a test makes the History first,
// sets the pointer and only then builds the manager. Destruction runs the other way, and the
// manager goes first.
struct ManagerHook : testing::LocalJobs {
  fs::path file = box.root() / HISTORY_FILE_NAME;
  fs::path list = box.root() / "jobs.json";
};

TEST_F(ManagerHook, EveryEndedJobIsKeptWithItsFilesAndOutcome) {
  testing::make_mp4(www / "clip.mp4");
  testing::write_file(www / "page.html", testing::html_page("산책 영상", {{"clip.mp4", "video/mp4", {}}}));
  srv.force_status("/gone.mp4", 404);
  // The history gets the job list's own video key, so both agree on which addresses mean the same
  // video.
  History h(file, box.settings().notices(), [&](std::string const& url) {
    return jobs::video_key(url, box.settings().services().youtube_short_host);
  });
  jobs::WorkParts p = parts();
  p.job_list = list;
  p.history = &h;
  jobs::Manager m(box.settings(), box.tool_cache(), 2, p);
  auto ok = m.add(srv.url("/page.html"), opts());
  auto bad = m.add(srv.url("/gone.mp4"), opts());
  // Both kinds of ending are waited for, the good download and the 404, because either must leave
  // an entry.
  ASSERT_TRUE(wait_for([&] { return testing::finished(*ok) && testing::finished(*bad); }, 180));
  // An entry may be written after its job already shows as finished, so the history gets a wait of
  // its own.
  ASSERT_TRUE(wait_for([&] { return h.count() == 2; }, 30));

  auto found = h.search("산책");
  ASSERT_EQ(found.size(), 1u);
  // A page's video is named after the page: "산책 영상 (1)".
  EXPECT_EQ(found[0].title, ok->locked([](jobs::Job const& j) { return j.title; }));
  EXPECT_EQ(found[0].title.rfind("산책 영상", 0), 0u) << found[0].title;
  EXPECT_EQ(found[0].outcome, "done");
  // The worker threads change a job's fields, so the test reads them under the job's lock.
  EXPECT_EQ(found[0].files, ok->locked([](jobs::Job const& j) { return j.files; }));
  ASSERT_EQ(found[0].files.size(), 1u);
  EXPECT_EQ(fs::path(found[0].files[0]).parent_path(), out);
  EXPECT_EQ(found[0].url, ok->url);
  // A job without an end time would give 0 here and fail against the stored time.
  EXPECT_NEAR(found[0].ended_at, ok->locked([](jobs::Job const& j) { return j.ended_at.value_or(0); }), 0.001);
  auto failed = h.search("gone.mp4");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].outcome, "error");
  EXPECT_TRUE(h.seen(ok->url));
  EXPECT_FALSE(h.seen(bad->url));
}

TEST_F(ManagerHook, ANewHistoryTakesTheFinishedJobsOfTheListOnce) {
  // The list is deliberately not in order of time: the end times are 300, 100 and 200, and the
  // running job has none. Imported as 100, 200, 300, they come out of a search as 300, 200, 100.
  Json doc = {{"jobs", Json::array({
                  {{"id", "a"}, {"url", "https://e.com/old"}, {"state", "done"}, {"phase", "완료"},
                   {"title", "오래된 영상"}, {"files", {"/v/오래된 영상.mp4"}}, {"ended_at", 300.0}},
                  {{"id", "b"}, {"url", "https://e.com/older"}, {"state", "error"}, {"phase", "실패"},
                   {"title", "더 오래된 영상"}, {"ended_at", 100.0}},
                  {{"id", "c"}, {"url", "https://e.com/stopped"}, {"state", "canceled"}, {"phase", "취소됨"},
                   {"title", "취소한 영상"}, {"ended_at", 200.0}},
                  {{"id", "d"}, {"url", "https://e.com/running"}, {"state", "running"}, {"phase", "받는 중"},
                   {"title", "받던 영상"}},
              })}};
  testing::write_file(list, doc.dump());
  jobs::WorkParts p = parts();
  p.job_list = list;
  {
    History h(file, box.settings().notices());
    p.history = &h;
    // The import happens while the manager is built, so the search right after it needs no wait.
    jobs::Manager m(box.settings(), box.tool_cache(), 1, p);
    // Oldest first, so the newest comes first in a search; the one that was
    // running is "중단됨" in the list and has not ended for the user.
    std::vector<std::string> titles;
    for (auto const& e : h.search("")) titles.push_back(e.title + "/" + e.outcome);
    EXPECT_EQ(titles, (std::vector<std::string>{"오래된 영상/done", "취소한 영상/canceled", "더 오래된 영상/error"}));
    // "오래된 영상" is also part of "더 오래된 영상"; the limit of 1 keeps just the newer entry, the one that
    // ended at 300.
    auto old = h.search("오래된 영상", 1);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].files, std::vector<std::string>{"/v/오래된 영상.mp4"});
    EXPECT_DOUBLE_EQ(old[0].ended_at, 300.0);
    m.flush_list();
  }
  History again(file, box.settings().notices());
  // The first History is gone with its block, so the pointer has to be moved to the new one before
  // a manager uses it.
  p.history = &again;
  jobs::Manager m(box.settings(), box.tool_cache(), 1, p);
  EXPECT_EQ(again.count(), 3) << "the list is imported on the first start only";
}

}  // namespace
}  // namespace vellomi::history
