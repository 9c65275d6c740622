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
      {"audio", Mode::audio},
      // The older spelling of the comments-only choice.
      {"comments", Mode::none}, {"Video", std::nullopt}, {"", std::nullopt}, {"video ", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(mode_of(c.text), c.mode) << c.text;
  for (Mode m : {Mode::video, Mode::video_subs, Mode::subs, Mode::none, Mode::audio})
    EXPECT_EQ(mode_of(mode_text(m)), m);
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

  // Sound only, its format and rate, and the members of one address.
  auto a = read_options({{"mode", "audio"},
                         {"audio_format", "mp3"},
                         {"audio_quality", "192k"},
                         {"embed_meta", false},
                         {"sub_lang", "pt-BR"},
                         {"section", {{"start", 30}, {"end", 135}}}});
  EXPECT_TRUE(a.wants_audio());
  EXPECT_TRUE(a.wants_media());
  EXPECT_FALSE(a.wants_video());
  EXPECT_EQ(a.audio_format, "mp3");
  EXPECT_EQ(a.audio_quality, "192k");
  EXPECT_FALSE(a.embed_meta);
  ASSERT_TRUE(a.section_taken());
  EXPECT_EQ(a.section_taken()->start, 30);
  EXPECT_EQ(a.section_taken()->end, 135);
  // The picked language counts only where a subtitle is fetched, a part
  // only for a video or its sound.
  EXPECT_EQ(a.picked_lang(), "");
  EXPECT_EQ(d.audio_format, "m4a");
  EXPECT_EQ(d.audio_quality, "320k");
  EXPECT_TRUE(d.embed_meta);
  auto s = read_options({{"mode", "subs"}, {"sub_lang", "ja"}, {"section", {{"start", 1}, {"end", 2}}}});
  EXPECT_EQ(s.picked_lang(), "ja");
  EXPECT_FALSE(s.section_taken());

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
  // What the old list lacks is written with its default.
  Json const defaults = stored_options(read_options(Json::object()));
  for (auto const& [key, value] : stored.items()) {
    ASSERT_TRUE(old.contains(key) || defaults.contains(key)) << key;
    EXPECT_EQ(value, old.contains(key) ? old[key] : defaults[key]) << key;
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

TEST(Options, APartIsNamedByItsMinutesAndSeconds) {
  struct Case {
    Section section;
    char const* label;
  };
  Case const cases[] = {{{30, 135}, "0m30s-2m15s"}, {{0, 5}, "0m00s-0m05s"},
                        {{3600, 3725.9}, "60m00s-62m05s"}, {{59.5, 61}, "0m59s-1m01s"}};
  for (auto const& c : cases) EXPECT_EQ(section_label(c.section), c.label);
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
      {Json{{"rate_limit", 0}}, ""},
      {Json{{"rate_limit", 2097152}}, ""},
      {Json{{"rate_limit", -1}}, BAD_RATE_TEXT},
      {Json{{"rate_limit", "2M"}}, BAD_RATE_TEXT},
      {Json{{"rate_limit", 1.5}}, BAD_RATE_TEXT},
      // The first one that cannot be used.
      {Json{{"mode", "x"}, {"cookies", "netscape"}}, BAD_MODE_TEXT},
      {Json{{"mode", "audio"}, {"audio_format", "mp3"}, {"audio_quality", "128k"}}, ""},
      {Json{{"audio_format", "wav"}}, BAD_AUDIO_FORMAT_TEXT},
      {Json{{"audio_format", "MP3"}}, BAD_AUDIO_FORMAT_TEXT},
      {Json{{"audio_quality", "999k"}}, BAD_AUDIO_QUALITY_TEXT},
      {Json{{"audio_quality", 320}}, BAD_AUDIO_QUALITY_TEXT},
      {Json{{"audio_quality", "320k -x"}}, BAD_AUDIO_QUALITY_TEXT},
      {Json{{"sub_lang", "ja"}}, ""},
      {Json{{"sub_lang", ""}}, ""},
      // A pattern would fetch every translation at once.
      {Json{{"sub_lang", ".*"}}, BAD_SUB_LANG_TEXT},
      {Json{{"sub_lang", "all"}}, BAD_SUB_LANG_TEXT},
      {Json{{"sub_lang", "ko,en"}}, BAD_SUB_LANG_TEXT},
      {Json{{"sub_lang", 5}}, BAD_SUB_LANG_TEXT},
      {Json{{"section", {{"start", 30}, {"end", 135}}}}, ""},
      {Json{{"section", {{"start", 30.5}, {"end", 31}}}}, ""},
      {Json{{"section", {{"start", 135}, {"end", 30}}}}, BAD_SECTION_TEXT},
      {Json{{"section", {{"start", -1}, {"end", 30}}}}, BAD_SECTION_TEXT},
      {Json{{"section", {{"start", "0:30"}, {"end", 30}}}}, BAD_SECTION_TEXT},
      {Json{{"section", {{"start", 0}}}}, BAD_SECTION_TEXT},
      {Json{{"section", "30-135"}}, BAD_SECTION_TEXT},
      {Json{{"section", {{"start", 0}, {"end", 1e12}}}}, BAD_SECTION_TEXT},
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
  WorkParts parts;
  parts.run = [](Job&) {};  // nothing runs: the record is what is looked at
  parts.job_list = fs::path();
  Manager m(box.settings(), box.tool_cache(), 1, parts);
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
  EXPECT_EQ(next->options().rate_limit, 0);

  // A request's `concurrency` is saved and the workers follow it at once;
  // so does its speed limit, for this job and the next.
  EXPECT_EQ(m.slots(), 1);
  r = route_download(m, {{"urls", {"https://a.test/z"}}, {"concurrency", 3}, {"rate_limit", 65536}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(m.slots(), 3);
  EXPECT_EQ(m.get(r.body["ids"][0])->options().rate_limit, 65536);
  r = route_download(m, {{"urls", {"https://a.test/w"}}});
  EXPECT_EQ(m.get(r.body["ids"][0])->options().rate_limit, 65536);
  EXPECT_EQ(m.slots(), 3);

  // A picked language and a part go with a request of one address only, and
  // are never saved; the sound's format and rate are.
  Json const part = {{"start", 30}, {"end", 135}};
  r = route_download(m, {{"urls", {"https://a.test/one"}}, {"mode", "audio"}, {"audio_format", "mp3"},
                         {"audio_quality", "192k"}, {"sub_lang", "ja"}, {"section", part}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  auto one = m.get(r.body["ids"][0]);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->options().sub_lang, "ja");
  ASSERT_TRUE(one->options().section_taken());
  EXPECT_EQ(one->options().section_taken()->end, 135);
  EXPECT_EQ(one->options().audio_format, "mp3");
  r = route_download(m, {{"urls", {"https://a.test/two", "https://a.test/three"}}, {"sub_lang", "ja"}, {"section", part}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  for (auto const& id : r.body["ids"]) {
    auto several = m.get(id);
    ASSERT_TRUE(several);
    EXPECT_EQ(several->options().sub_lang, "");
    EXPECT_FALSE(several->options().section);
    EXPECT_EQ(several->options().audio_quality, "192k");  // saved before
  }
  Json saved = Json::parse(testing::read_file(config));
  EXPECT_EQ(saved["mode"], "audio");
  EXPECT_EQ(saved["audio_format"], "mp3");
  EXPECT_FALSE(saved.contains("sub_lang"));
  EXPECT_FALSE(saved.contains("section"));
  // A language that is a pattern is refused before anything is queued.
  r = route_download(m, {{"urls", {"https://a.test/four"}}, {"sub_lang", ".*"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], BAD_SUB_LANG_TEXT);
  EXPECT_TRUE(m.wait_idle(30));
}

}  // namespace
}  // namespace vellomi::jobs
