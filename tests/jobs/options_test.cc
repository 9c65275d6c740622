#include "jobs/options.h"

#include <gtest/gtest.h>

#include "jobs/command_line.h"
#include "jobs/job_list.h"
#include "jobs/manager.h"
#include "jobs/routes.h"
#include "settings/folders.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

TEST(Options, ModesByTheirTexts) {
  struct Case {
    char const* text;
    std::optional<Mode> mode;
  };
  Case const cases[] = {
      {"video", Mode::video}, {"video_subs", Mode::video_subs}, {"subs", Mode::subs}, {"none", Mode::none},
      // The older spelling of the comments-only choice.
      {"comments", Mode::none}, {"Video", std::nullopt}, {"", std::nullopt}, {"video ", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(mode_of(c.text), c.mode) << c.text;
  for (Mode m : {Mode::video, Mode::video_subs, Mode::subs, Mode::none}) EXPECT_EQ(mode_of(mode_text(m)), m);
}

TEST(Options, ReadFromARecordWithDefaultsForWhatItLacks) {
  DownloadOptions const d = read_options(Json::object());
  EXPECT_EQ(d.mode, Mode::video);  // an absent mode is a video
  EXPECT_EQ(d.quality, "best");
  EXPECT_EQ(d.outdir, "");
  EXPECT_FALSE(d.embed_subs);
  EXPECT_FALSE(d.want_comments);
  EXPECT_EQ(d.comment_order, "top");
  EXPECT_EQ(d.comment_max, 500);
  EXPECT_EQ(d.playlist_items, "");
  EXPECT_FALSE(d.items_total);
  EXPECT_EQ(d.cookies, "");

  auto o = read_options({{"outdir", "/d/받은 영상"},
                         {"mode", "video_subs"},
                         {"quality", 720},
                         {"embed_subs", true},
                         {"want_comments", true},
                         {"comment_order", "new"},
                         {"comment_max", "40"},
                         {PLAYLIST_ITEMS_KEY, "1,3"},
                         {ITEMS_TOTAL_KEY, 9},
                         {"yt_api_key", "KEY"},
                         {"cookies", "firefox"},
                         // Settings that are no job's: passed over.
                         {"concurrency", 3},
                         {"openafter", true}});
  EXPECT_EQ(o.outdir, "/d/받은 영상");
  EXPECT_EQ(o.mode, Mode::video_subs);
  EXPECT_EQ(o.quality, "720");
  EXPECT_TRUE(o.embed());
  EXPECT_TRUE(o.want_comments);
  EXPECT_EQ(o.comment_order, "new");
  EXPECT_EQ(o.comment_max, 40);
  EXPECT_EQ(o.playlist_items, "1,3");
  EXPECT_EQ(o.items_total, 9);
  EXPECT_EQ(o.yt_api_key, "KEY");
  EXPECT_EQ(o.cookies, "firefox");

  // "comments" asks for the comments alone.
  auto c = read_options({{"mode", "comments"}});
  EXPECT_EQ(c.mode, Mode::none);
  EXPECT_TRUE(c.want_comments);
  EXPECT_FALSE(c.wants_media());
}

// A list written before (with the settings every job carried then) loads,
// and what the record writes reads back the same, its secrets left out.
TEST(Options, TheStoredFormKeepsItsKeysAndNoSecrets) {
  Json const old = {{"outdir", "/d"},          {"mode", "subs"},         {"want_comments", false},
                    {"quality", "1080"},       {"openafter", false},     {"embed_subs", false},
                    {"concurrency", 2},        {"auto_update", true},    {"comment_order", "top"},
                    {"comment_max", 500},      {PLAYLIST_ITEMS_KEY, "2"}, {ITEMS_TOTAL_KEY, 4}};
  DownloadOptions o = read_options(old);
  o.yt_api_key = "SECRET";
  o.cookies = "chrome";
  Json stored = stored_options(o);
  EXPECT_EQ(stored.dump().find("SECRET"), std::string::npos);
  EXPECT_FALSE(stored.contains("cookies"));
  EXPECT_FALSE(stored.contains("yt_api_key"));
  for (auto const& [key, value] : stored.items()) {
    ASSERT_TRUE(old.contains(key)) << key;
    EXPECT_EQ(value, old[key]) << key;
  }
  DownloadOptions back = read_options(stored);
  EXPECT_EQ(stored_options(back), stored);
  EXPECT_EQ(back.cookies, "");
  EXPECT_EQ(back.yt_api_key, "");

  // Whole jobs: the list's record and the job read back from it.
  Job job("https://a.test/x", std::make_shared<DownloadOptions const>(o));
  Json record = stored_record(job);
  EXPECT_EQ(record["opts"], stored);
  auto restored = restored_job(record);
  ASSERT_TRUE(restored);
  EXPECT_EQ(stored_options(restored->options()), stored);
  EXPECT_EQ(restored->options().cookies, "");
}

TEST(Options, ARequestMemberThatCannotBeUsedIsNamed) {
  struct Case {
    Json body;
    std::string fault;  // "" when the request is fine
  };
  Case const cases[] = {
      {Json::object(), ""},
      {Json{{"mode", "subs"}, {"cookies", "edge"}}, ""},
      {Json{{"mode", "comments"}}, ""},
      {Json{{"cookies", nullptr}}, ""},
      {Json{{"cookies", ""}}, ""},
      {Json{{"mode", "sound"}}, BAD_MODE_TEXT},
      {Json{{"mode", 3}}, BAD_MODE_TEXT},
      {Json{{"mode", nullptr}}, BAD_MODE_TEXT},
      {Json{{"cookies", "netscape"}}, BAD_COOKIES_TEXT},
      {Json{{"cookies", 5}}, BAD_COOKIES_TEXT},
      {Json{{"cookies", "chrome\n--exec"}}, BAD_COOKIES_TEXT},
      // The first one that cannot be used.
      {Json{{"mode", "x"}, {"cookies", "netscape"}}, BAD_MODE_TEXT},
  };
  for (auto const& c : cases) {
    std::string fault;
    DownloadOptions o = read_options(c.body, &fault);
    EXPECT_EQ(fault, c.fault) << c.body.dump();
    // Read without a fault, such a member is passed over.
    if (!c.fault.empty()) {
      EXPECT_EQ(o.cookies, "") << c.body.dump();
    }
  }
}

// The route reads a request once: a member that cannot be used is refused
// before anything is saved; otherwise the job holds the record the request
// and the saved settings make.
TEST(Options, TheDownloadRouteRefusesOrQueuesTheTypedRecord) {
  Sandbox box;
  settings::reset_folders_for_tests();
  WorkParts parts;
  parts.run = [](Job&) {};  // nothing runs: the record is what is looked at
  parts.job_list = fs::path();
  Manager m(1, parts);
  fs::path const config = box.data_dir() / "config.json";
  for (Json bad : {Json{{"mode", "everything"}}, Json{{"cookies", "netscape"}}}) {
    Json body = bad;
    body["urls"] = {"https://a.test/x"};
    auto r = route_download(m, body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_EQ(r.body["error"], bad.contains("mode") ? BAD_MODE_TEXT : BAD_COOKIES_TEXT);
  }
  EXPECT_FALSE(fs::exists(config));
  EXPECT_TRUE(m.snapshot().empty());

  fs::path const out = box.root() / "out";
  auto r = route_download(m, {{"urls", {"https://a.test/x"}},
                              {"outdir", out.string()},
                              {"mode", "video_subs"},
                              {"quality", 480},
                              {"embed_subs", true},
                              {"cookies", "firefox:work"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  auto job = m.get(r.body["ids"][0]);
  ASSERT_TRUE(job);
  DownloadOptions const& o = job->options();
  EXPECT_EQ(o.mode, Mode::video_subs);
  EXPECT_EQ(o.quality, "480");
  EXPECT_TRUE(o.embed());
  EXPECT_EQ(o.outdir, out.string());
  EXPECT_EQ(o.cookies, "firefox:work");
  EXPECT_EQ(o.comment_max, 500);  // from the saved settings' defaults

  // The next request takes the saved choices it does not give, never the cookies.
  r = route_download(m, {{"urls", {"https://a.test/y"}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  auto next = m.get(r.body["ids"][0]);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->options().mode, Mode::video_subs);
  EXPECT_EQ(next->options().quality, "480");
  EXPECT_EQ(next->options().cookies, "");
  EXPECT_TRUE(m.wait_idle(30));
}

}  // namespace
}  // namespace vellomi::jobs
