/*
 * Checks how a download request turns into a yt-dlp command line, and the steps around it:
 * completing a typed address, vetting a browser name, choosing formats, finding the tools and
 * making the folder. The argument tests mostly pass JSON through args_of, where read_options makes
 * the options record and build_args turns it into a list that has and has_run then search. Fixed
 * tool paths are handed in there, so a list can be compared without running anything. Tests that
 * touch the disk work below the root of a Sandbox, and ToolBox points PATH at a folder of links.
 */
#include "jobs/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/errors.h"
#include "core/utf8_path.h"
#include "jobs/job.h"
#include "settings/folders.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

// yt-dlp tries the choices between slashes from left to right: H.264 with AAC, H.264 with any
// sound, VP9, any codec, then a single file with both. The closing b has no height limit, so a
// video offered only as one taller file still downloads.
std::string const CAP1080 =
    "bv*[height<=1080][vcodec^=avc1]+ba[acodec^=mp4a]/bv*[height<=1080][vcodec^=avc1]+ba/"
    "bv*[height<=1080][vcodec^=vp9]+ba/bv*[height<=1080]+ba/b[height<=1080]/b";
// The same ladder with the height filter taken out. The capped single-file step then reads like
// the last resort, which is why the text ends in b/b.
std::string const NOCAP =
    "bv*[vcodec^=avc1]+ba[acodec^=mp4a]/bv*[vcodec^=avc1]+ba/bv*[vcodec^=vp9]+ba/bv*+ba/b/b";

TEST(WithScheme, AddressesTypedWithoutOneAreHttps) {
  struct Case {
    std::string typed;
    std::string taken;
  };
  Case const cases[] = {
      {"www.youtube.com/watch?v=abcdefghijk", "https://www.youtube.com/watch?v=abcdefghijk"},
      {"youtu.be/abcdefghijk", "https://youtu.be/abcdefghijk"},
      {"m.youtube.com/watch?v=abcdefghijk&t=5", "https://m.youtube.com/watch?v=abcdefghijk&t=5"},
      {"YOUTUBE.COM/shorts/abcdefghijk", "https://YOUTUBE.COM/shorts/abcdefghijk"},
      {"127.0.0.1:8080/v.mp4", "https://127.0.0.1:8080/v.mp4"},
      // Already an address, or no address at all: as it was.
      {"https://youtu.be/abcdefghijk", "https://youtu.be/abcdefghijk"},
      {"http://a.test/x", "http://a.test/x"},
      {"www.youtube.com", "www.youtube.com"},
      {"youtu.be/a b", "youtu.be/a b"},
      {"localhost/x", "localhost/x"},
      {"-o/x.y", "-o/x.y"},
      {"--exec=a.b/c", "--exec=a.b/c"},
      {".youtube.com/x", ".youtube.com/x"},
      {"", ""},
  };
  for (auto const& c : cases) EXPECT_EQ(with_scheme(c.typed), c.taken) << c.typed;
}

// An accepted value is empty, none, or an exact lower-case browser name, with an optional colon
// and profile. The profile may hold spaces but may not be empty, hold a tab or run to 2000
// characters. Lists such as firefox,chrome are refused too.
TEST(CookieChoice, OnlyBrowsersTheEngineKnows) {
  struct Case {
    std::string value;
    bool ok;
  };
  Case const cases[] = {
      {"", true}, {"none", true}, {"chrome", true}, {"whale", true}, {"safari", true},
      {"brave", true}, {"chromium", true}, {"edge", true}, {"firefox", true}, {"opera", true},
      {"vivaldi", true}, {"firefox:my profile", true}, {"chrome:Profile 1", true},
      {"netscape", false}, {"Chrome", false}, {"chrome:", false}, {":chrome", false},
      {"--exec=touch x", false}, {"chrome\n--exec", false}, {"chrome:a\tb", false},
      {" chrome", false}, {"firefox,chrome", false}, {"chrome:" + std::string(2000, 'p'), false},
  };
  for (auto const& c : cases) EXPECT_EQ(is_cookie_choice(c.value), c.ok) << c.value;
}

// A number and its text give the same cap. Whatever is not a plain whole number, such as 720p,
// -720 or 720.5, is no error but falls back to the uncapped ladder.
TEST(BuildFormat, QualityTextNumberOrAbsent) {
  struct Case {
    Json opts;
    std::string expected;
  };
  // The quality as the options record reads it from a request.
  Case const cases[] = {
      {Json{{"quality", "1080"}}, CAP1080},
      {Json{{"quality", 1080}}, CAP1080},
      {Json{{"quality", "best"}}, NOCAP},
      {Json{{"quality", ""}}, NOCAP},
      {Json::object(), NOCAP},
      {Json{{"quality", "720p"}}, NOCAP},
      {Json{{"quality", "-720"}}, NOCAP},
      {Json{{"quality", 720.5}}, NOCAP},
      {Json{{"quality", nullptr}}, NOCAP},
  };
  for (auto const& c : cases) EXPECT_EQ(build_format(read_options(c.opts).quality), c.expected) << c.opts.dump();
  EXPECT_EQ(build_format(read_options(Json{{"quality", 720}}).quality), build_format("720"));
}

// The tool folder links the system's own tools from /usr/bin.
#define SKIP_WITHOUT_SYSTEM_TOOLS()                                                     \
  if (!fs::is_directory("/usr/bin") || !testing::can_make_symlinks(box.root())) \
  GTEST_SKIP() << "links the system's /usr/bin tools, which this system has not or cannot link"

// The run's folder of tools: yt-dlp always, ffmpeg when asked, nothing else.
struct ToolBox {
  // create_symlink throws when the link already exists, so a test that builds a second box must
  // first remove the toolbin folder.
  explicit ToolBox(Sandbox& box, bool with_ffmpeg = true, bool with_ytdlp = true) {
    fs::path bin = box.root() / "toolbin";
    fs::create_directories(bin);
    if (with_ytdlp) fs::create_symlink("/usr/bin/yt-dlp", bin / "yt-dlp");
    if (with_ffmpeg) fs::create_symlink("/usr/bin/ffmpeg", bin / "ffmpeg");
    // PATH is replaced, not extended: a yt-dlp installed elsewhere on it would otherwise be found
    // and the missing-tool cases could not occur.
    box.set_env("PATH", bin.string());
    dir = bin;
  }
  fs::path dir;
};

// Tools by name only: the command line is made from them, never looked up.
RunTools const TOOLS{fs::path("tools") / "yt-dlp", fs::path("tools") / "ffmpeg"};

std::vector<std::string> args_of(std::string const& url, Json const& opts, RunTools const& tools = TOOLS) {
  return build_args(url, read_options(opts), tools);
}

// The items must stand next to each other and in order, which ties an option to its value. An
// empty run matches any non-empty list, so callers that expect nothing need a separate check.
bool has_run(std::vector<std::string> const& a, std::vector<std::string> const& run) {
  return std::search(a.begin(), a.end(), run.begin(), run.end()) != a.end();
}
// Compares whole arguments: looking for -f does not hit --ffmpeg-location.
bool has(std::vector<std::string> const& a, std::string const& item) {
  return std::find(a.begin(), a.end(), item) != a.end();
}

TEST(BuildArgs, FixedRowsInOrder) {
  Sandbox box;
  fs::path out = box.root() / "new" / "deeper";
  auto a = args_of("https://www.youtube.com/watch?v=abcdefghijk",
                   Json{{"outdir", out.string()}, {"mode", "video"}, {"quality", "720"}});
  // The output name is built from file_title and file_id, copies that the --parse-metadata rows
  // make, so those rows must come before the replacements that edit them. The title itself stays
  // untouched for the tags. The B in .148B counts bytes, not characters: 148 bytes hold 49 Hangul
  // syllables of three bytes each.
  std::vector<std::string> expected = {
      path_to_utf8(TOOLS.ytdlp),
      "https://www.youtube.com/watch?v=abcdefghijk",
      "--encoding", "utf-8", "--newline", "--no-colors", "--no-warnings", "--ignore-config",
      "--progress",
      "--progress-template",
      // Every field JSON-encoded, so no outside text can end a field or a line.
      "download:@D@[%(progress.status)j,%(progress.downloaded_bytes)j,%(progress.total_bytes)j,"
      "%(progress.total_bytes_estimate)j,%(progress.speed)j,%(progress.eta)j,"
      "%(progress.fragment_index)j,%(progress.fragment_count)j,%(info.playlist_index)j,"
      "%(info.n_entries)j,%(info.title)j,%(info.playlist_title)j]",
      "--progress-template", "postprocess:@P@[%(progress.status)j,%(progress.postprocessor)j]",
      "--no-quiet",
      "--print", "before_dl:@I@[%(id)j,%(filename)j,%(extractor_key)j,%(webpage_url)j]",
      "-o", "%(file_title).148B [%(file_id).40B].%(ext)s",
      "--windows-filenames",
      "--trim-filenames", "120",
      "--no-overwrites", "--continue", "--no-playlist",
      "--retries", "10", "--fragment-retries", "10", "--concurrent-fragments", "4",
      "--match-filters", "!is_live & live_status!=?is_upcoming",
      "--ignore-errors",
      "--parse-metadata", "title:(?s)(?P<file_title>.+)",
      "--parse-metadata", "id:(?s)(?P<file_id>.+)",
      "--replace-in-metadata", "file_title,file_id", "\"", "＂",
      "--replace-in-metadata", "file_title,file_id", "\\*", "＊",
      "--replace-in-metadata", "file_title,file_id", ":", "：",
      "--replace-in-metadata", "file_title,file_id", "<", "＜",
      "--replace-in-metadata", "file_title,file_id", ">", "＞",
      "--replace-in-metadata", "file_title,file_id", "\\?", "？",
      "--replace-in-metadata", "file_title,file_id", "\\|", "｜",
      "--replace-in-metadata", "file_title,file_id", "/", "⧸",
      "--replace-in-metadata", "file_title,file_id", "\\\\", "⧹",
      "--ffmpeg-location", path_to_utf8(TOOLS.ffmpeg->parent_path()),
      "-f", build_format("720"), "--merge-output-format", "mp4",
      // Tags, chapters and the cover are on unless the setting turns them off.
      "--embed-metadata", "--embed-chapters", "--embed-thumbnail",
  };
  // Comparing the whole list means an added, dropped or moved argument fails here, even one no
  // other test looks for.
  EXPECT_EQ(a, expected);
  EXPECT_FALSE(fs::exists(out));  // the list is only made; the job makes the folder
}

// However the folder is spelled, the job works in the one the system names.
TEST(DownloadFolder, MadeWhenMissingAndResolved) {
  Sandbox box;
  if (!testing::can_make_symlinks(box.root())) GTEST_SKIP() << "a folder spelled through a link needs symbolic links, which this system cannot make";
  fs::create_directories(box.root() / "disk" / "sub");
  std::error_code no_links;
  fs::create_directory_symlink(box.root() / "disk", box.root() / "Downloads", no_links);
  // Without links (Wine has none) the spellings through one cannot be tried.
  bool const links = !no_links;
  // Taken with canonical because the sandbox root may itself be reached through a link, and
  // download_folder answers with the resolved path.
  fs::path const real = fs::canonical(box.root() / "disk");
  std::string const root = box.root().string();
  struct Case {
    std::string spelled;
    fs::path expected;
  };
  // The case with new/deeper starts with neither level present: the call has to create both, and
  // below disk, where the link leads. The is_directory check therefore has to follow the call.
  for (auto const& c : std::vector<Case>{
           {root + "/Downloads", real},
           {root + "/Downloads/sub", real / "sub"},
           {root + "//disk", real},
           {root + "/./disk", real},
           {root + "/disk/sub/../", real},
           {root + "/Downloads/new/deeper", real / "new" / "deeper"},
       }) {
    if (!links && c.spelled.find("Downloads") != std::string::npos) continue;
    EXPECT_EQ(download_folder(c.spelled), c.expected) << c.spelled;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.spelled;
  }
}

TEST(BuildArgs, ModesSubtitlesAndCookies) {
  Sandbox box;
  std::vector<std::string> const subs = {"--write-subs", "--write-auto-subs", "--sub-langs",
                                         "ko,ko-orig,ko-KR,en,en-orig,en-US,en-GB",
                                         "--sleep-subtitles", "1", "--convert-subs", "srt"};
  struct Case {
    Json opts;
    bool video;
    bool subtitles;
    char const* cookies;  // expected browser, or nullptr
  };
  Case const cases[] = {
      {Json{{"mode", "video"}, {"embed_subs", false}}, true, false, nullptr},
      // "video" fetches no subtitle, whatever embed_subs says.
      {Json{{"mode", "video"}, {"embed_subs", true}}, true, false, nullptr},
      {Json{{"mode", "video_subs"}, {"embed_subs", true}}, true, true, nullptr},
      {Json{{"mode", "video_subs"}}, true, true, nullptr},
      {Json{{"mode", "subs"}}, false, true, nullptr},
      {Json{{"mode", "subs"}, {"embed_subs", true}}, false, true, nullptr},
      {Json::object(), true, false, nullptr},
      {Json{{"cookies", "none"}}, true, false, nullptr},
      {Json{{"cookies", ""}}, true, false, nullptr},
      {Json{{"cookies", "firefox"}}, true, false, "firefox"},
      {Json{{"cookies", "chrome:Profile 1"}}, true, false, "chrome:Profile 1"},
  };
  // A value the engine does not know never becomes an argument, however the
  // record came to hold it.
  DownloadOptions bad;
  // Set on the record directly, past read_options, so the throw shows that build_args checks the
  // value itself.
  bad.cookies = "netscape";
  EXPECT_THROW(build_args("https://youtu.be/abcdefghijk", bad, TOOLS), ValueError);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.opts.dump());
    Json opts = c.opts;
    opts["outdir"] = (box.root() / "out").string();
    auto a = args_of("https://youtu.be/abcdefghijk", opts);
    EXPECT_EQ(has(a, "-f"), c.video);
    EXPECT_EQ(has_run(a, {"--merge-output-format", "mp4"}), c.video);
    EXPECT_EQ(has(a, "--skip-download"), !c.video);
    EXPECT_EQ(has_run(a, subs), c.subtitles);
    // With no subtitles expected, the check on the full run would also pass if just part of the
    // row had slipped in. This one catches a stray --write-subs.
    EXPECT_EQ(has(a, "--write-subs"), c.subtitles);
    if (c.cookies) {
      EXPECT_TRUE(has_run(a, {"--cookies-from-browser", c.cookies}));
      EXPECT_EQ(a.back(), c.cookies);  // the last row
    } else {
      EXPECT_FALSE(has(a, "--cookies-from-browser"));
    }
  }
}

// What follows the fixed rows for sound only, tags in a video, a part of a
// video and a picked subtitle language.
TEST(BuildArgs, SoundTagsPartsAndPickedLanguage) {
  std::vector<std::string> const meta = {"--embed-metadata", "--embed-chapters", "--embed-thumbnail"};
  // The selector prefers AAC sound, then any sound alone, then a file with both, from which -x
  // takes the sound.
  std::vector<std::string> const m4a = {"-f", "ba[acodec^=mp4a]/ba/b", "-x", "--audio-format", "m4a",
                                        "--audio-quality", "192K", "--embed-metadata", "--embed-thumbnail"};
  // Seconds go to yt-dlp as they are, while the name shows minutes: 135 is 2 × 60 + 15, hence
  // 2m15s. \Z matches the end of the text, so the replacement appends the range to file_title and
  // the part gets a name different from the whole video's.
  std::vector<std::string> const section = {"--download-sections", "*30-135", "--replace-in-metadata",
                                            "file_title", "\\Z", " (0m30s-2m15s)"};
  std::vector<std::string> const subs_ja = {"--write-subs", "--write-auto-subs", "--sub-langs", "ja",
                                            "--sleep-subtitles", "1", "--convert-subs", "srt"};
  Json const part = {{"start", 30}, {"end", 135}};
  struct Case {
    Json opts;
    std::vector<std::vector<std::string>> runs;   // present, in this order
    std::vector<std::string> absent;
  };
  Case const cases[] = {
      {Json{{"mode", "video"}}, {{"--merge-output-format", "mp4"}, meta}, {"-x", "--download-sections"}},
      {Json{{"mode", "video"}, {"embed_meta", false}}, {}, {"--embed-metadata", "--embed-thumbnail", "--embed-chapters"}},
      {Json{{"mode", "video_subs"}, {"embed_meta", true}}, {meta}, {}},
      // Subtitles alone carry no tags.
      {Json{{"mode", "subs"}}, {{"--skip-download"}}, {"--embed-metadata", "-x"}},
      // M4A: the best AAC as it is, else AAC at 192 kbit/s; tags and cover either way.
      {Json{{"mode", "audio"}}, {m4a}, {"--merge-output-format", "--skip-download", "--embed-chapters", "--write-subs"}},
      {Json{{"mode", "audio"}, {"embed_meta", false}}, {m4a}, {}},
      {Json{{"mode", "audio"}, {"audio_format", "mp3"}, {"audio_quality", "192k"}},
       {{"-f", "ba/b", "-x", "--audio-format", "mp3", "--audio-quality", "192K", "--embed-metadata", "--embed-thumbnail"}},
       {"--merge-output-format"}},
      {Json{{"mode", "audio"}, {"audio_format", "mp3"}}, {{"--audio-quality", "320K"}}, {}},
      {Json{{"mode", "video"}, {"section", part}}, {meta, section}, {"--force-keyframes-at-cuts"}},
      {Json{{"mode", "audio"}, {"section", part}}, {m4a, section}, {}},
      {Json{{"mode", "video"}, {"section", {{"start", 1.25}, {"end", 2}}}}, {{"--download-sections", "*1.25-2"}}, {}},
      // A part counts only for a video or its sound.
      {Json{{"mode", "video_subs"}, {"section", part}}, {}, {"--download-sections"}},
      {Json{{"mode", "subs"}, {"section", part}}, {}, {"--download-sections"}},
      {Json{{"mode", "video_subs"}, {"sub_lang", "ja"}}, {subs_ja}, {}},
      {Json{{"mode", "subs"}, {"sub_lang", "ja"}}, {subs_ja}, {}},
      // A mode without subtitles passes a picked language over.
      {Json{{"mode", "video"}, {"sub_lang", "ja"}}, {}, {"--sub-langs", "ja"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.opts.dump());
    auto a = args_of("https://youtu.be/abcdefghijk", c.opts);
    // The search resumes behind the run found last, so the runs must appear in the listed order
    // without overlapping: with {meta, section}, a section row placed before the tags fails.
    auto at = a.begin();
    for (auto const& run : c.runs) {
      auto found = std::search(at, a.end(), run.begin(), run.end());
      // Must be an ASSERT: going on would move the iterator past the end of the list.
      ASSERT_NE(found, a.end()) << run.front();
      at = found + static_cast<long>(run.size());
    }
    for (auto const& item : c.absent) EXPECT_FALSE(has(a, item)) << item;
  }
}

// The login of a run: the request's own choice, then the kept cookies
// file, then the kept browser.
TEST(BuildArgs, LoginPrecedence) {
  // The request's cookies value wins even when it is none, which switches off both the kept file
  // and the kept browser. For a kept file the argument is COOKIES_COPY, not the file's own path;
  // yt-dlp writes cookies back to the file it is given.
  struct Case {
    Json opts;
    std::vector<std::string> expected;  // the login rows, or none
  } const cases[] = {
      {Json::object(), {}},
      {Json{{"login_browser", "whale"}}, {"--cookies-from-browser", "whale"}},
      {Json{{"login_browser", "none"}}, {}},
      {Json{{"cookies_file", "/home/사용자/cookies.txt"}}, {"--cookies", COOKIES_COPY}},
      {Json{{"cookies_file", "/home/사용자/cookies.txt"}, {"login_browser", "whale"}}, {"--cookies", COOKIES_COPY}},
      {Json{{"cookies", "firefox"}, {"cookies_file", "/c.txt"}, {"login_browser", "whale"}},
       {"--cookies-from-browser", "firefox"}},
      {Json{{"cookies", "none"}, {"cookies_file", "/c.txt"}, {"login_browser", "whale"}}, {}},
  };
  for (auto const& c : cases) {
    auto a = args_of("https://youtu.be/abcdefghijk", c.opts);
    // An empty run would match any list, so the absence of a login is checked by option name, for
    // both ways of giving one.
    if (c.expected.empty()) {
      EXPECT_FALSE(has(a, "--cookies-from-browser")) << c.opts.dump();
      EXPECT_FALSE(has(a, "--cookies")) << c.opts.dump();
    } else {
      EXPECT_TRUE(has_run(a, c.expected)) << c.opts.dump();
      EXPECT_EQ(a.back(), c.expected.back()) << c.opts.dump();
    }
  }
  // A kept browser yt-dlp cannot take is refused like a request's own.
  std::string fault;
  // read_options reports a bad value through the fault pointer instead of throwing.
  read_options(Json{{"login_browser", "netscape"}}, &fault);
  EXPECT_EQ(fault, BAD_COOKIES_TEXT);
}

TEST(BuildArgs, ChosenEntriesOfAPlaylistOnlyWhenGiven) {
  Sandbox box;
  struct Case {
    Json picked;
    char const* expected;  // the value after --playlist-items, or nullptr
  };
  Case const cases[] = {
      {Json("1,3,5-7"), "1,3,5-7"},
      {Json("2"), "2"},
      {Json(""), nullptr},
      {Json(nullptr), nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.picked.dump());
    Json opts = {{"outdir", (box.root() / "out").string()}, {"mode", "video"}};
    // Null here means the key is left out altogether, so absent and empty are two separate cases.
    if (!c.picked.is_null()) opts[PLAYLIST_ITEMS_KEY] = c.picked;
    auto a = args_of("https://www.youtube.com/playlist?list=PL0123456789", opts);
    if (c.expected)
      EXPECT_TRUE(has_run(a, {"--playlist-items", c.expected}));
    else
      EXPECT_FALSE(has(a, "--playlist-items"));
    // Entries of a playlist never turn a video address into its playlist.
    EXPECT_TRUE(has(a, "--no-playlist"));
  }
}

// The speed limit reaches yt-dlp as bytes per second; none without one.
TEST(BuildArgs, SpeedLimitOnlyWhenSet) {
  // 1048576 is 1024 × 1024, one mebibyte a second, passed on without a unit. Zero and null both
  // mean no limit, and the option is then left out, not sent as 0.
  struct Case {
    Json limit;
    char const* expected;  // the value after --limit-rate, or nullptr
  };
  Case const cases[] = {
      {Json(1048576), "1048576"}, {Json(1), "1"}, {Json(0), nullptr}, {Json(nullptr), nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.limit.dump());
    auto a = args_of("https://youtu.be/abcdefghijk", Json{{"rate_limit", c.limit}});
    if (c.expected)
      EXPECT_TRUE(has_run(a, {"--limit-rate", c.expected}));
    else
      EXPECT_FALSE(has(a, "--limit-rate"));
  }
}

TEST(BuildArgs, NoFfmpegLeavesTheRestUnchanged) {
  Json opts{{"mode", "video_subs"}};
  auto with = args_of("https://youtu.be/abcdefghijk", opts);
  auto without = args_of("https://youtu.be/abcdefghijk", opts, RunTools{TOOLS.ytdlp, std::nullopt});
  auto at = std::find(with.begin(), with.end(), "--ffmpeg-location");
  ASSERT_NE(at, with.end());
  // Removes the option together with its value. What remains must be equal, so the rows that ask
  // for merging and subtitle conversion stay even when no ffmpeg was found.
  with.erase(at, at + 2);
  EXPECT_FALSE(has(without, "--ffmpeg-location"));
  EXPECT_EQ(with, without);
}

// The tools are looked up once before a run: yt-dlp is required, ffmpeg is not.
TEST(RunTools, FoundOnThePathOrTheEngineIsMissing) {
  Sandbox box;
  // The macro refers to a local variable named box, so the Sandbox has to be declared before it.
  SKIP_WITHOUT_SYSTEM_TOOLS();
  {
    ToolBox tools(box, true, false);
    try {
      find_run_tools(box.tool_cache());
      FAIL() << "no yt-dlp must fail";
    } catch (Error const& e) {
      EXPECT_STREQ(e.what(), "엔진(yt-dlp)을 찾지 못했습니다. 프로그램을 다시 설치해 주세요.");
    }
  }
  // Clears the way for the next ToolBox, whose links would collide with these. remove_all deletes
  // the links themselves and leaves the tools in /usr/bin alone.
  fs::remove_all(box.root() / "toolbin");
  {
    ToolBox tools(box, false);
    auto found = find_run_tools(box.tool_cache());
    // The path comes back as found on PATH, with the link not followed. For ffmpeg this matters
    // further on, since build_args passes its parent folder to yt-dlp.
    EXPECT_EQ(found.ytdlp, tools.dir / "yt-dlp");
    EXPECT_FALSE(found.ffmpeg);
  }
  fs::remove_all(box.root() / "toolbin");
  ToolBox tools(box);
  auto found = find_run_tools(box.tool_cache());
  ASSERT_TRUE(found.ffmpeg);
  EXPECT_EQ(*found.ffmpeg, tools.dir / "ffmpeg");
}

TEST(DownloadFolder, AFolderBelowAFileCannotBeMade) {
  Sandbox box;
  testing::write_file(box.root() / "plainfile", "x");
  try {
    download_folder(path_to_utf8(box.root() / "plainfile" / "sub"));
    FAIL() << "a folder below a file cannot be made";
  } catch (Error const& e) {
    std::string text = e.what();
    // rfind with position 0 tests for a prefix. The size check below then asks for some detail
    // after the blank line.
    EXPECT_EQ(text.rfind("저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\n", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\n").size());
  }
}

// The address is the second item of the list with no -- before it, so one starting with a dash
// would be read as an option. build_args throws instead of returning a list.
TEST(BuildArgs, AddressThatLooksLikeAnOptionNeverReachesTheTool) {
  for (auto url : {"--exec=touch /tmp/x", "-o", "--", "-"}) {
    EXPECT_THROW(args_of(url, Json::object()), Error) << url;
  }
}

TEST(BuildArgs, DefaultFolderWhenOutdirEmptyOrAbsent) {
  Sandbox box;
  for (Json opts : {Json::object(), Json{{"outdir", ""}}}) {
    auto a = args_of("https://youtu.be/abcdefghijk", opts);
    // The folder is not part of the arguments; it is settled by download_folder, which turns an
    // empty outdir into the default one and makes it.
    EXPECT_FALSE(has(a, "--paths"));
    EXPECT_EQ(download_folder(read_options(opts).outdir), settings::default_outdir());
    EXPECT_TRUE(fs::is_directory(settings::default_outdir()));
  }
}

// name_forms has to agree with the --replace-in-metadata rows in FixedRowsInOrder, or a name
// worked out here would differ from the one yt-dlp writes. The cases cover the same nine
// characters; the two slashes become ⧸ and ⧹.
TEST(NameForms, TheCharactersANameCannotHoldTakeTheirFullWidthForms) {
  std::pair<char const*, char const*> const cases[] = {
      {"산책 영상", "산책 영상"},
      {"abc-_x1", "abc-_x1"},
      {"왜?", "왜？"},
      {"12:30 \"a\" *<b>|c", "12：30 ＂a＂ ＊＜b＞｜c"},
      {"a/b\\c", "a⧸b⧹c"},
      {"", ""},
  };
  for (auto const& [text, expected] : cases) EXPECT_EQ(name_forms(text), expected) << text;
}

}  // namespace
}  // namespace vellomi::jobs
