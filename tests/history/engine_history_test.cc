// The engine's history through its API: a real download with yt-dlp and
// ffmpeg from a local server ends up in it, it is found by a syllable or
// the address, survives a restart of the engine, tells an address already
// received, queues an entry again and forgets entries on request.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "core/text.h"
#include "history/history.h"
#include "jobs/served.h"
#include "support/media.h"

namespace vellomi::history {
namespace {

namespace fs = std::filesystem;
using testing::wait_for;

// Starts a real engine, talks to it over its HTTP API, and follows one downloaded page through the
// history routes. The fixture adds small helpers over ServedEngine: one asks for the history, one
// picks out titles, one stops an engine and one tells whether a job is over. The test stops the
// first engine before it looks at the history file and starts a second one, so what the second
// answers must have come from disk. Steps build on each other: the entry that is requeued, removed
// and cleared is the one from the first download.
struct EngineHistory : testing::ServedEngine {
  Json history(Engine const& e, std::string const& query = "") {
    std::string target = "/api/history";
    // Queries hold Korean text and spaces, which cannot stand in a request target as they are.
    // Without a query no "q" is sent at all.
    if (!query.empty()) target += "?q=" + percent_encode(query, PercentStyle::query);
    return api(e, "GET", target);
  }

  std::vector<std::string> titles(Json const& reply) {
    std::vector<std::string> out;
    for (auto const& item : reply["items"]) out.push_back(item["title"].get<std::string>());
    return out;
  }

  void stop(Engine& e) {
    ::kill(e.proc.pid(), SIGTERM);
    // No exit within 60 seconds gives -1, which fails like a bad exit code. A failed ASSERT leaves
    // only this helper, not the test that called it.
    ASSERT_EQ(e.proc.wait_for(60).value_or(-1), 0);
  }

  bool ended(Engine const& e, std::string const& id) {
    Json j = job_of(e, id);
    // A job that is not listed gives no object and counts as not ended, so the callers keep
    // polling. Failure and cancellation end the wait too; the test checks the outcome afterwards.
    return j.is_object() && (j["state"] == "done" || j["state"] == "error" || j["state"] == "canceled");
  }
};

TEST_F(EngineHistory, KeptAcrossARestartFoundAndForgotten) {
  testing::make_mp4(www / "clip.mp4");
  testing::write_file(www / "walk.html", testing::html_page("강아지 산책", {{"clip.mp4", "video/mp4", {}}}));
  std::string const url = srv.url("/walk.html");
  Json settings = {{"outdir", out.string()}, {"mode", "video"}, {"quality", "best"},
                   {"embed_subs", false}, {"want_comments", false}};

  auto e = start_engine();
  ASSERT_GT(e.port, 0) << e.address;
  EXPECT_EQ(history(e)["items"], Json::array()) << "a new history is empty";
  Json body = settings;
  body["urls"] = {url};
  Json queued = api(e, "POST", "/api/download", body);
  ASSERT_EQ(queued["ok"], true) << queued.dump();
  std::string job = queued["ids"][0];
  ASSERT_TRUE(wait_for([&] { return ended(e, job); }, 180));
  Json finished = job_of(e, job);
  ASSERT_EQ(finished["state"], "done") << finished.dump(1);
  // A page's video is named after the page ("강아지 산책 (1)"): the job's title is the one kept.
  std::string const title = finished["title"];
  // rfind with position 0 matches at the start only, so this is a prefix test that leaves room for
  // the number after the page's name.
  ASSERT_EQ(title.rfind("강아지 산책", 0), 0u) << title;

  Json reply = history(e);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_EQ(reply["items"].size(), 1u) << reply.dump();
  Json item = reply["items"][0];
  EXPECT_EQ(item["title"], title);
  EXPECT_EQ(item["url"], url);
  EXPECT_EQ(item["outcome"], "done");
  EXPECT_EQ(item["files"], finished["files"]);
  ASSERT_EQ(item["files"].size(), 1u);
  fs::path const video = item["files"][0].get<std::string>();
  EXPECT_TRUE(fs::exists(video)) << video;
  // 1.7e9 seconds after 1970 falls in late 2023, so a zero or a time counted from the engine's
  // start would fail.
  EXPECT_GT(item["ended_at"].get<double>(), 1.7e9);
  EXPECT_TRUE(item["id"].is_number_integer());

  // Two addresses are asked about and only the downloaded one may come back.
  Json seen = api(e, "POST", "/api/history/seen", {{"urls", {url, srv.url("/other.html")}}});
  EXPECT_EQ(seen["seen"], Json::array({url}));
  EXPECT_EQ(seen["text"], "이미 받은 영상입니다");
  stop(e);

  auto fs_mode = fs::status(box.data_dir() / HISTORY_FILE_NAME).permissions() & fs::perms::mask;
  EXPECT_EQ(fs_mode, fs::perms::owner_read | fs::perms::owner_write);

  auto again = start_engine();
  ASSERT_GT(again.port, 0) << again.address;
  struct Case {
    // The title starts with "강아지 산책": "산" is a single syllable of it, "아지 산" runs across the
    // space, and "walk.html" occurs in the address only.
    char const* query;
    std::vector<std::string> expected;
  } const cases[] = {
      {"산", {title}},
      {"아지 산", {title}},
      {"walk.html", {title}},
      {"고양이", {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.query);
    Json found = history(again, c.query);
    ASSERT_EQ(found["ok"], true) << found.dump();
    EXPECT_EQ(titles(found), c.expected);
  }
  // Still received after the restart; queued again from the entry itself.
  EXPECT_EQ(api(again, "POST", "/api/history/seen", {{"urls", {url}}})["seen"], Json::array({url}));
  // Take the id while the history has one entry; after the requeue the newer download comes first.
  std::int64_t id = history(again)["items"][0]["id"];
  Json requeued = api(again, "POST", "/api/history/again", {{"id", id}});
  ASSERT_EQ(requeued["ok"], true) << requeued.dump();
  EXPECT_EQ(requeued["received"], true);
  std::string second = requeued["id"];
  ASSERT_TRUE(wait_for([&] { return ended(again, second); }, 180));
  EXPECT_EQ(job_of(again, second)["url"], url);
  // Two entries show that a repeated download gets its own entry and does not replace the earlier
  // one.
  ASSERT_TRUE(wait_for([&] { return history(again)["items"].size() == 2; }, 30));

  int status = 0;
  Json unknown = api(again, "POST", "/api/history/remove", {{"id", 999999}}, &status);
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(api(again, "POST", "/api/history/remove", {{"id", id}})["ok"], true);
  // The requeued download's entry must outlive the removal of the first.
  EXPECT_EQ(history(again)["items"].size(), 1u);
  EXPECT_EQ(api(again, "POST", "/api/history/clear")["ok"], true);
  EXPECT_EQ(history(again)["items"], Json::array());
  EXPECT_EQ(api(again, "POST", "/api/history/seen", {{"urls", {url}}})["seen"], Json::array());
  EXPECT_TRUE(fs::exists(video)) << "forgetting an entry leaves its files";
  stop(again);
}

}  // namespace
}  // namespace vellomi::history
