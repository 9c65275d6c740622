/*
 * Checks how an address, or what yt-dlp prints for it, becomes a JSON reply. The tests go up in
 * layers: info_from_document gets parsed JSON, info_from_output gets raw stdout and stderr, and
 * fetch_info and route_info start from an address, the route adding an HTTP status and checks of
 * the request body. The tests that run a program share the InfoRun fixture, which gives them a
 * sandbox and a local web server. Some use the real yt-dlp on files they have just written; others
 * call install_fake first, so that a scripted tool is found under yt-dlp's name.
 */
#include "server/video_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text.h"
#include "jobs/command_line.h"
#include "settings/folders.h"
#include "support/local_server.h"
#include "support/media.h"
#include "support/procs.h"
#include "support/sandbox.h"

namespace vellomi::server {
namespace {

namespace fs = std::filesystem;
using testing::LocalServer;
using testing::Sandbox;

// These texts are compared in full with the reply's "error" member, so a change of wording in the
// server has to be repeated here.
constexpr char LIVE[] = "라이브 방송(또는 예정된 프리미어)입니다. 방송이 끝난 뒤 받아 주세요.";
constexpr char UNSUPPORTED[] = "지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요.";
constexpr char UNKNOWN[] = "받지 못했습니다 — 주소가 맞는지, 인터넷 연결이 되는지 확인해 주세요.";
constexpr char CONNECTION[] = "인터넷 연결이 불안정합니다. 연결을 확인하고 다시 시도하세요.";

// A member that is missing or not a string gives false instead of an exception from get, so the
// expectation fails with its message and the test goes on.
bool starts_with(Json const& v, std::string const& head) {
  return v.is_string() && v.get<std::string>().starts_with(head);
}

// ---- The reply for yt-dlp's document -------------------------------------

TEST(InfoDocument, VideoMembers) {
  // The format list mixes usable heights with ones to drop. 720 occurs twice and must appear once;
  // height 0, null or absent, vcodec "none" and an entry with no vcodec give nothing, which leaves
  // 1080 and 720, tallest first. The empty uploader makes the reply fall back to the channel.
  Json doc = Json::parse(R"({
    "_type": "video", "title": "클립", "uploader": "", "channel": "채널", "duration": 61.5,
    "thumbnail": "http://t/x.jpg",
    "formats": [
      {"height": 720, "vcodec": "avc1"}, {"height": 1080, "vcodec": "vp9"},
      {"height": 720, "vcodec": "av01"}, {"height": 0, "vcodec": "avc1"},
      {"vcodec": "avc1"}, {"height": 480, "vcodec": "none"}, {"height": 360},
      {"height": null, "vcodec": "avc1"}
    ]})");
  // The check on the first member after this tells an ordered object from a sorted one: sorted by
  // key, the reply would begin with "count".
  EXPECT_EQ(info_from_document(doc), Json::parse(R"({"ok": true, "kind": "video", "title": "클립",
    "uploader": "채널", "count": 1, "duration": 61.5, "thumbnail": "http://t/x.jpg",
    "heights": [1080, 720], "subtitles": []})"));
  // The reply keeps its order of members.
  EXPECT_EQ(info_from_document(doc).begin().key(), "ok");
}

// Without "_type" or "entries" the document still counts as a video. Null has to be treated like
// an absent member: the duration becomes 0 and the heights an empty list.
TEST(InfoDocument, VideoWithNothingButAnId) {
  EXPECT_EQ(info_from_document(Json::parse(R"({"id": "x", "duration": null, "formats": null})")),
            Json::parse(R"({"ok": true, "kind": "video", "title": "", "uploader": "", "count": 1,
              "duration": 0, "thumbnail": "", "heights": [], "subtitles": []})"));
}

TEST(InfoDocument, SubtitleLanguagesAndChapters) {
  // yt-dlp's subtitle language option gives "all", patterns such as ".*", comma lists and a
  // leading minus a meaning of their own, so such keys must not be offered as languages. The
  // automatic "ko" loses to the uploader's own. "ja" takes its name from the second track because
  // the first has none, and "zh-Hans", whose track list is null, is named by its tag.
  Json doc = Json::parse(R"J({
    "title": "클립",
    "subtitles": {
      "ko": [{"ext": "vtt", "name": "한국어"}], "en-GB": [{"ext": "vtt"}],
      "live_chat": [{"ext": "json"}], "all": [{"ext": "vtt"}], ".*": [{"ext": "vtt"}],
      "ko,en": [{"ext": "vtt"}], "-x": [{"ext": "vtt"}]
    },
    "automatic_captions": {
      "ko": [{"ext": "vtt", "name": "한국어 (자동)"}], "en-orig": [{"name": "English (Original)"}],
      "ja": [{"ext": "json3"}, {"ext": "vtt", "name": "Japanese"}], "zh-Hans": null
    },
    "chapters": [
      {"start_time": 0, "end_time": 30.5, "title": "처음"},
      {"end_time": 40, "title": "시작 없음"},
      {"start_time": 30.5, "end_time": 135, "title": null}
    ]})J");
  Json reply = info_from_document(doc);
  // Own first, then automatic; each language once; only plain tags; the live
  // chat replay is no subtitle.
  EXPECT_EQ(reply["subtitles"], Json::parse(R"J([
    {"lang": "ko", "name": "한국어", "auto": false},
    {"lang": "en-GB", "name": "en-GB", "auto": false},
    {"lang": "en-orig", "name": "English (Original)", "auto": true},
    {"lang": "ja", "name": "Japanese", "auto": true},
    {"lang": "zh-Hans", "name": "zh-Hans", "auto": true}])J"));
  // The chapter without a start time is dropped, since it has no place on the timeline, while one
  // with a null title stays with an empty title.
  EXPECT_EQ(reply["chapters"], Json::parse(R"J([
    {"start": 0, "end": 30.5, "title": "처음"}, {"start": 30.5, "end": 135, "title": ""}])J"));

  // No chapters: no member; a name past its cap is cut.
  Json plain = Json::parse(R"J({"title": "t", "subtitles": {"ko": [{"name": ""}]}})J");
  // 500 characters go in and 120 must come out.
  plain["subtitles"]["ko"][0]["name"] = std::string(500, 'n');
  Json short_reply = info_from_document(plain);
  EXPECT_FALSE(short_reply.contains("chapters"));
  EXPECT_EQ(short_reply["subtitles"][0]["name"].get<std::string>().size(), 120u);
}

TEST(InfoDocument, PlaylistMembers) {
  // Both documents are kept as JSON text and parsed in the loop; name labels the case in a failure
  // message.
  struct Case {
    char const* name;
    char const* doc;
    char const* reply;
  };
  // In the first case the null entry is left out of the count, yet it still uses up a position:
  // four slots give count 3 with indexes 1, 3 and 4, and 60 + 0 + 30 gives 90. Renumbering the
  // entries would make an index point at the wrong video. The third case has no "_type", so
  // "entries" alone marks a playlist. An empty or absent title is replaced by the generic one.
  std::vector<Case> cases = {
      {"durations sum, a missing one counts 0, null entries are skipped",
       R"({"_type": "playlist", "title": "목록", "uploader": "올린이",
           "thumbnails": [{"url": "a"}, {"url": "b"}],
           "entries": [{"duration": 60}, null, {"title": "no length"}, {"duration": 30}]})",
       R"({"ok": true, "kind": "playlist", "title": "목록", "uploader": "올린이", "count": 3,
           "duration": 90, "thumbnail": "b", "heights": [],
           "entries": [{"index": 1, "title": "", "duration": 60}, {"index": 3, "title": "no length", "duration": 0},
                       {"index": 4, "title": "", "duration": 30}]})"},
      {"no thumbnails of its own: the first entry's list gives the last url",
       R"({"_type": "playlist", "title": "", "channel": "채널", "thumbnails": [],
           "entries": [{"thumbnails": [{"url": "e1"}, {"url": "e2"}], "thumbnail": "t"},
                       {"thumbnails": [{"url": "other"}]}]})",
       R"({"ok": true, "kind": "playlist", "title": "재생목록", "uploader": "채널", "count": 2,
           "duration": 0, "thumbnail": "e2", "heights": [],
           "entries": [{"index": 1, "title": "", "duration": 0}, {"index": 2, "title": "", "duration": 0}]})"},
      {"the last thumbnail has no url: the first entry's thumbnail",
       R"({"entries": [{"thumbnail": "t1", "duration": 1.5}, {"thumbnail": "t2"}],
           "thumbnails": [{"url": "a"}, {"id": "0"}]})",
       R"({"ok": true, "kind": "playlist", "title": "재생목록", "uploader": "", "count": 2,
           "duration": 1.5, "thumbnail": "t1", "heights": [],
           "entries": [{"index": 1, "title": "", "duration": 1.5}, {"index": 2, "title": "", "duration": 0}]})"},
      {"an empty playlist",
       R"({"_type": "playlist", "entries": []})",
       R"({"ok": true, "kind": "playlist", "title": "재생목록", "uploader": "", "count": 0,
           "duration": 0, "thumbnail": "", "heights": [], "entries": []})"},
      {"a playlist is never refused as live",
       R"({"_type": "playlist", "title": "방송들", "is_live": true, "live_status": "is_live",
           "entries": [{"live_status": "is_upcoming"}]})",
       R"({"ok": true, "kind": "playlist", "title": "방송들", "uploader": "", "count": 1,
           "duration": 0, "thumbnail": "", "heights": [],
           "entries": [{"index": 1, "title": "", "duration": 0}]})"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(info_from_document(Json::parse(c.doc)), Json::parse(c.reply)) << c.name;
}

TEST(InfoDocument, LiveAndUpcomingAreRefused) {
  Json refused = {{"ok", false}, {"error", LIVE}, {"detail", ""}};
  // Either flag is enough for a refusal, and an upcoming broadcast is refused even when formats
  // are already listed.
  for (auto doc : {R"({"is_live": true, "title": "a"})", R"({"live_status": "is_live"})",
                   R"({"live_status": "is_upcoming", "formats": [{"height": 720, "vcodec": "avc1"}]})"})
    EXPECT_EQ(info_from_document(Json::parse(doc)), refused) << doc;
  // A broadcast that has ended is an ordinary video, so a live_status that merely contains "live"
  // must not lead to a refusal.
  for (auto doc : {R"({"is_live": false, "live_status": "was_live"})", R"({"live_status": "post_live"})"})
    EXPECT_EQ(info_from_document(Json::parse(doc))["kind"], "video") << doc;
}

// ---- Reading the outputs of a run ---------------------------------------

TEST(InfoOutput, DocumentAfterOtherText) {
  // The noise holds a closing brace and the document starts in the middle of a line, so neither
  // the first brace of any kind nor the start of a line can be used to find it.
  auto r = info_from_output("[debug] noise } here\nmore {\"title\": \"x\"}\n", "");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["title"], "x");
}

TEST(InfoOutput, FailuresAreExplained) {
  // 500 letters and 3 Hangul syllables make 503 characters, or 504 with the line feed added below.
  // The last 400 are then 396 letters, 3 syllables and the line feed. Counting bytes would give
  // another result, as each syllable takes three in UTF-8.
  std::string long_tail = std::string(500, 'a') + "가나다";
  struct Case {
    char const* name;
    std::string out, err, error, detail;
  };
  // In the first case a line qualifies by containing ERROR anywhere, keeps its leading spaces and
  // loses its carriage return. The upper case matters: "error in lower case" does not qualify and
  // arrives through the fallback to the tail of stderr. A printed null, a document cut short and a
  // document with text after it are all handled as failures.
  std::vector<Case> cases = {
      {"only the ERROR lines, joined", "null\n",
       "[generic] x: Downloading webpage\nERROR: Unsupported URL: http://h/\r\nWARNING: w\n  ERROR again\n",
       UNSUPPORTED, "ERROR: Unsupported URL: http://h/\n  ERROR again"},
      // The closing line feed is one of the 400 characters; trimming drops it after.
      {"no ERROR line: the last 400 characters, trimmed", "", long_tail + "\n", UNKNOWN,
       std::string(396, 'a') + "가나다"},
      {"nothing at all", "", "  \n", "정보를 가져오지 못했습니다.", ""},
      {"a broken document is no document", "{\"title\": ", "ERROR: [youtube] x: Private video",
       "비공개 영상입니다. 볼 수 있는 계정으로 로그인돼 있다면 [로그인 상태로 다시 시도]를 눌러 "
       "주세요.",
       "ERROR: [youtube] x: Private video"},
      {"text after the document", "{\"title\": \"x\"} trailing", "error in lower case", UNKNOWN,
       "error in lower case"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(info_from_output(c.out, c.err),
              (Json{{"ok", false}, {"error", c.error}, {"detail", c.detail}}))
        << c.name;
}

// ---- The route ----------------------------------------------------------

TEST(InfoRoute, EmptyAddressIs400) {
  // Blank, null, numeric and absent addresses, and a body that is not an object, must all end in
  // the same refusal and not in an exception. The raw string leaves the escapes to the JSON
  // parser, so the third body really holds a tab, a line feed and an ideographic space.
  for (auto body : {R"({})", R"({"url": ""})", R"({"url": " \t\n\u3000"})", R"({"url": null})",
                    R"({"url": 12})", R"([])"}) {
    auto r = route_info(settings::Folders{}, Json::parse(body));  // refused before any tool is looked for
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, (Json{{"ok", false}, {"error", "주소가 비어 있습니다."}})) << body;
  }
}

// ---- Runs of yt-dlp -----------------------------------------------------

struct InfoRun : ::testing::Test {
  // Has to be declared first: www is initialised from box.root(), and members are destroyed in
  // reverse order, so the server goes before the sandbox whose folder it serves.
  Sandbox box;
  fs::path www = box.root() / "www";
  // Filled in by SetUp from the sandbox's settings. Nothing is created there until a test needs
  // it, so a test can also run with no yt-dlp in this folder.
  fs::path user_bin;
  LocalServer srv;

  void SetUp() override {
    user_bin = folders().user_bin;
    fs::create_directories(www);
    srv.serve_dir(www);
  }

  settings::Folders const& folders() { return box.settings().folders(); }

  // The scripted stand-in under yt-dlp's name in USER_BIN, ahead of the real one.
  void install_fake(std::string const& script) {
    // The script lies beside the link and is named after it with ".script" added. create_symlink
    // throws when the name is taken, so a test can call this once.
    fs::create_directories(user_bin);
    fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", user_bin / "yt-dlp");
    testing::write_file(user_bin / "yt-dlp.script", script);
  }
  // Gives one element per line of the record. Blank lines at the end are dropped, because
  // splitting at line feeds leaves an empty last element.
  std::vector<std::string> recorded_args() {
    auto lines = split(testing::read_file(box.root() / "args.txt"), "\n");
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  // The script line that makes the tool write its arguments to args.txt. Tests also use the file's
  // absence as proof that the tool did not run.
  std::string args_script() { return "args " + (box.root() / "args.txt").string() + "\n"; }
};

TEST_F(InfoRun, RealVideoFromADashManifest) {
  testing::make_dash(www, "clip");
  // The spaces and the line feed around the address must be trimmed before yt-dlp gets it.
  auto r = route_info(folders(), {{"url", "  " + srv.url("/clip.mpd") + "\n"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["ok"], true) << r.body.dump();
  EXPECT_EQ(r.body["kind"], "video");
  EXPECT_EQ(r.body["title"], "clip");
  EXPECT_EQ(r.body["uploader"], "");
  EXPECT_EQ(r.body["count"], 1);
  EXPECT_TRUE(r.body["duration"].is_number());
  EXPECT_EQ(r.body["thumbnail"], "");
  // The audio-only representation gives no height.
  EXPECT_EQ(r.body["heights"], Json::array({120}));
  EXPECT_EQ(srv.hits("/clip.mpd"), 1);  // nothing but the manifest was fetched
}

TEST_F(InfoRun, RealPlaylistFromAPageOfVideos) {
  testing::make_mp4(www / "a.mp4");
  testing::make_mp4(www / "b.mp4");
  testing::write_file(www / "page.html",
                      testing::html_page("두 영상", {{srv.url("/a.mp4")}, {srv.url("/b.mp4")}}));
  // The entries are listed without being opened (--flat-playlist), so their lengths are unknown
  // and both durations, and with them the sum, are 0.
  auto r = fetch_info(folders(), srv.url("/page.html"));
  EXPECT_EQ(r, Json::parse(R"J({"ok": true, "kind": "playlist", "title": "두 영상", "uploader": "",
    "count": 2, "duration": 0, "thumbnail": "", "heights": [],
    "entries": [{"index": 1, "title": "두 영상 (1)", "duration": 0}, {"index": 2, "title": "두 영상 (2)", "duration": 0}]})J"))
      << r.dump();
}

TEST_F(InfoRun, RealLiveManifestIsRefused) {
  // A dynamic DASH presentation is what a running broadcast looks like.
  auto mpd = testing::make_dash(www, "onair");
  std::string text = replace_all(testing::read_file(mpd), "type=\"static\"", "type=\"dynamic\"");
  // Guards the test itself. If the manifest were worded differently, the replacement would change
  // nothing and a static video would be tested. The comparison needs the file as it was, so it
  // comes before the write.
  ASSERT_NE(text, testing::read_file(mpd));
  testing::write_file(mpd, text);
  EXPECT_EQ(fetch_info(folders(), srv.url("/onair.mpd")), (Json{{"ok", false}, {"error", LIVE}, {"detail", ""}}));
}

TEST_F(InfoRun, RealFailuresAreExplained) {
  testing::write_file(www / "empty.html", testing::html_page("빈 페이지", {}));
  auto r = route_info(folders(), {{"url", srv.url("/empty.html")}});
  // A run that fails is still answered with status 200 and ok false; in these tests 400 is kept
  // for a request refused for its own contents.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["ok"], false);
  EXPECT_EQ(r.body["error"], UNSUPPORTED) << r.body.dump();
  EXPECT_TRUE(starts_with(r.body["detail"], "ERROR: Unsupported URL: ")) << r.body.dump();

  // A missing page says so in Korean, as a job of the same address does;
  // yt-dlp's own line is behind it.
  r = route_info(folders(), {{"url", srv.url("/gone.mp4")}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["ok"], false);
  EXPECT_EQ(r.body["error"], "그 주소에 페이지가 없습니다(404). 주소가 맞는지 확인해 주세요. 지워진 영상일 수도 있습니다.")
      << r.body.dump();
  EXPECT_TRUE(starts_with(r.body["detail"], "ERROR: ")) << r.body.dump();
  EXPECT_TRUE(contains(r.body["detail"].get<std::string>(), "HTTP Error 404")) << r.body.dump();
}

TEST_F(InfoRun, NoEngine) {
  // PATH now names a folder that this test does not create, and no tool has been installed in
  // user_bin, so the search for yt-dlp comes up empty.
  box.set_env("PATH", (box.root() / "empty").string());
  EXPECT_EQ(route_info(folders(), {{"url", srv.url("/x.mp4")}}).body,
            (Json{{"ok", false}, {"error", "엔진(yt-dlp)이 없습니다. 위쪽 [필요한 도구 준비하기]를 눌러 준비해 주세요."}, {"detail", ""}}));
}

TEST_F(InfoRun, EngineThatCannotStart) {
  // A yt-dlp file without the right to run it.
  testing::write_file(user_bin / "yt-dlp", "#!/bin/sh\n");
  ::chmod((user_bin / "yt-dlp").c_str(), 0644);
  // The file is found but has no execute bit, so starting it fails even for root. This must be
  // told apart from a missing engine, as the user gets different advice.
  auto r = fetch_info(folders(), srv.url("/x.mp4"));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "엔진(yt-dlp)을 실행하지 못했습니다. 프로그램을 다시 설치해 주세요.") << r.dump();
  EXPECT_TRUE(starts_with(r["detail"], "OSError: ")) << r.dump();
}

TEST_F(InfoRun, OptionLikeAddressNeverReachesTheEngine) {
  // If the tool did run, it would answer with a valid document, so an address that slipped through
  // would show up as ok true.
  install_fake(args_script() + "out {{\"title\": \"ran\"}}\n");
  // The last address hides its dash behind spaces, so the check has to look at the trimmed text.
  // The detail quotes that trimmed form as well.
  for (std::string url : {"--exec=touch x", "-J", "  -o /tmp/x"}) {
    auto r = route_info(folders(), {{"url", url}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["ok"], false);
    EXPECT_EQ(r.body["error"], UNSUPPORTED);
    EXPECT_EQ(r.body["detail"], "Unsupported URL: " + trim(url));
  }
  EXPECT_FALSE(fs::exists(box.root() / "args.txt"));
}

TEST_F(InfoRun, ArgumentsAndCookieChoice) {
  // The stand-in records its arguments; the real yt-dlp would read a browser profile.
  install_fake(args_script() + "out [info] noise\nout {{\"title\": \"t\"}}\n");
  // The whole list is compared in order: the address first, then the fixed options, with a cookie
  // choice added at the end.
  std::vector<std::string> base = {srv.url("/v"), "-J", "--no-playlist", "--flat-playlist",
                                   "--no-warnings", "--encoding", "utf-8", "--no-colors",
                                   "--ignore-config", "--socket-timeout", "20"};
  struct Case {
    Json body;
    std::vector<std::string> extra;
  };
  // An absent choice, "none" and an empty string mean the same and add no option. The profile name
  // with a space has to arrive as one argument.
  std::vector<Case> cases = {
      {{{"url", srv.url("/v")}}, {}},
      {{{"url", srv.url("/v")}, {"cookies", "none"}}, {}},
      {{{"url", srv.url("/v")}, {"cookies", ""}}, {}},
      {{{"url", srv.url("/v")}, {"cookies", "firefox:my profile"}}, {"--cookies-from-browser", "firefox:my profile"}},
  };
  for (auto const& c : cases) {
    // Removes the record of the previous case, which could otherwise be mistaken for this one.
    fs::remove(box.root() / "args.txt");
    auto r = route_info(folders(), c.body);
    EXPECT_EQ(r.body["title"], "t") << r.body.dump();
    auto want = base;
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    // The closing mark in the tool's record. It shows that no further argument followed.
    want.push_back("--end--");
    EXPECT_EQ(recorded_args(), want) << c.body.dump();
  }
  // A choice the engine does not know is refused; the engine never runs.
  for (Json cookies : {Json("netscape"), Json("--exec=touch x"), Json(7), Json("chrome:")}) {
    // The record must be gone before the call, or the check for its absence below would see an
    // older run.
    fs::remove(box.root() / "args.txt");
    auto r = route_info(folders(), {{"url", srv.url("/v")}, {"cookies", cookies}});
    EXPECT_EQ(r.status, 400) << cookies.dump();
    EXPECT_EQ(r.body, (Json{{"ok", false}, {"error", jobs::BAD_COOKIES_TEXT}}));
    EXPECT_FALSE(fs::exists(box.root() / "args.txt")) << cookies.dump();
  }
}

TEST_F(InfoRun, SignInRefusalIsExplained) {
  // Stands for YouTube asking for a sign-in, which needs the real site.
  install_fake(
      "out null\n"
      "err [youtube] abc: Downloading webpage\n"
      "err ERROR: [youtube] abc: Sign in to confirm you're not a bot. Use --cookies-from-browser\n"
      "exit 1\n");
  // The tool prints null on stdout, writes to stderr and exits with 1. From stderr just the ERROR
  // line may reach the detail, not the progress line before it.
  auto r = route_info(folders(), {{"url", "https://www.youtube.com/watch?v=abc"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["error"],
            "유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.");
  EXPECT_EQ(r.body["detail"],
            "ERROR: [youtube] abc: Sign in to confirm you're not a bot. Use --cookies-from-browser");
}

TEST_F(InfoRun, RunThatTakesTooLongIsKilledWithItsChildren) {
  // Stands for a yt-dlp that never finishes, with a child holding its pipes.
  fs::path pids = box.root() / "pids.txt";
  // The tool notes its process ids, starts a child, prints a document that is never closed and
  // then hangs. The partial output must not be taken for a reply.
  install_fake("pidfile " + pids.string() + "\nchild\nout {{\"title\": \"late\"\nhang\n");
  // The address's words must not choose the explanation.
  auto r = fetch_info(folders(), srv.url("/removed-unavailable-403-forbidden"), "none", 1.0);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], CONNECTION);
  EXPECT_EQ(r["detail"], "TimeoutExpired: yt-dlp timed out after 1 seconds");
  // Two ids are expected, the tool's and its child's. Asserting the count first keeps the loop
  // from passing on an empty list, and the wait allows for a process that takes a moment to
  // disappear after being killed.
  auto ids = testing::read_pids(pids);
  ASSERT_EQ(ids.size(), 2u);
  for (int pid : ids) EXPECT_TRUE(testing::wait_for([&] { return !testing::is_alive(pid); })) << pid;
}

}  // namespace
}  // namespace vellomi::server
