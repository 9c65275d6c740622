#include "jobs/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/errors.h"
#include "jobs/job.h"
#include "settings/folders.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

std::string const CAP1080 =
    "bv*[height<=1080][vcodec^=avc1]+ba[acodec^=mp4a]/bv*[height<=1080][vcodec^=avc1]+ba/"
    "bv*[height<=1080][vcodec^=vp9]+ba/bv*[height<=1080]+ba/b[height<=1080]/b";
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

TEST(BuildFormat, QualityTextNumberOrAbsent) {
  struct Case {
    Json opts;
    std::string expected;
  };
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
  for (auto const& c : cases) EXPECT_EQ(build_format(c.opts), c.expected) << c.opts.dump();
  EXPECT_EQ(build_format(Json{{"quality", 720}}), build_format(Json{{"quality", "720"}}));
}

// The tool folder links the system's own tools from /usr/bin.
#define SKIP_WITHOUT_SYSTEM_TOOLS()                                                     \
  if (!fs::is_directory("/usr/bin") || !testing::can_make_symlinks(box.root())) \
  GTEST_SKIP() << "links the system's /usr/bin tools, which this system has not or cannot link"

// The run's folder of tools: yt-dlp always, ffmpeg when asked, nothing else.
struct ToolBox {
  explicit ToolBox(Sandbox& box, bool with_ffmpeg = true, bool with_ytdlp = true) {
    fs::path bin = box.root() / "toolbin";
    fs::create_directories(bin);
    if (with_ytdlp) fs::create_symlink("/usr/bin/yt-dlp", bin / "yt-dlp");
    if (with_ffmpeg) fs::create_symlink("/usr/bin/ffmpeg", bin / "ffmpeg");
    box.set_env("PATH", bin.string());
    dir = bin;
  }
  fs::path dir;
};

bool has_run(std::vector<std::string> const& a, std::vector<std::string> const& run) {
  return std::search(a.begin(), a.end(), run.begin(), run.end()) != a.end();
}
bool has(std::vector<std::string> const& a, std::string const& item) {
  return std::find(a.begin(), a.end(), item) != a.end();
}

TEST(BuildArgs, FixedRowsInOrder) {
  Sandbox box;
  SKIP_WITHOUT_SYSTEM_TOOLS();
  ToolBox tools(box);
  fs::path out = box.root() / "new" / "deeper";
  auto a = build_args("https://www.youtube.com/watch?v=abcdefghijk",
                      Json{{"outdir", out.string()}, {"mode", "video"}, {"quality", "720"}});
  std::vector<std::string> expected = {
      (tools.dir / "yt-dlp").string(),
      "https://www.youtube.com/watch?v=abcdefghijk",
      "--encoding", "utf-8", "--newline", "--no-colors", "--no-warnings", "--ignore-config",
      "--progress",
      "--progress-template",
      // Every field JSON-encoded, so no outside text can end a field or a line.
      "download:@D@[%(progress.status)j,%(progress.downloaded_bytes)j,%(progress.total_bytes)j,"
      "%(progress.total_bytes_estimate)j,%(progress.speed)j,%(progress.eta)j,"
      "%(progress.fragment_index)j,%(progress.fragment_count)j,%(info.playlist_index)j,"
      "%(info.n_entries)j,%(info.title)j]",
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
      "--ffmpeg-location", tools.dir.string(),
      "-f", build_format(Json{{"quality", "720"}}), "--merge-output-format", "mp4",
  };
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
  fs::path const real = fs::canonical(box.root() / "disk");
  std::string const root = box.root().string();
  struct Case {
    std::string spelled;
    fs::path expected;
  };
  for (auto const& c : std::vector<Case>{
           {root + "/Downloads", real},
           {root + "/Downloads/sub", real / "sub"},
           {root + "//disk", real},
           {root + "/./disk", real},
           {root + "/disk/sub/../", real},
           {root + "/Downloads/new/deeper", real / "new" / "deeper"},
       }) {
    if (!links && c.spelled.find("Downloads") != std::string::npos) continue;
    EXPECT_EQ(download_folder(Json{{"outdir", c.spelled}}), c.expected) << c.spelled;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.spelled;
  }
}

TEST(BuildArgs, ModesSubtitlesAndCookies) {
  Sandbox box;
  SKIP_WITHOUT_SYSTEM_TOOLS();
  ToolBox tools(box);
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
  // A value the engine does not know never becomes an argument.
  Json bad = {{"cookies", "netscape"}, {"outdir", (box.root() / "out").string()}};
  EXPECT_THROW(build_args("https://youtu.be/abcdefghijk", bad), ValueError);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.opts.dump());
    Json opts = c.opts;
    opts["outdir"] = (box.root() / "out").string();
    auto a = build_args("https://youtu.be/abcdefghijk", opts);
    EXPECT_EQ(has(a, "-f"), c.video);
    EXPECT_EQ(has_run(a, {"--merge-output-format", "mp4"}), c.video);
    EXPECT_EQ(has(a, "--skip-download"), !c.video);
    EXPECT_EQ(has_run(a, subs), c.subtitles);
    EXPECT_EQ(has(a, "--write-subs"), c.subtitles);
    if (c.cookies) {
      EXPECT_TRUE(has_run(a, {"--cookies-from-browser", c.cookies}));
      EXPECT_EQ(a.back(), c.cookies);  // the last row
    } else {
      EXPECT_FALSE(has(a, "--cookies-from-browser"));
    }
  }
}

TEST(BuildArgs, ChosenEntriesOfAPlaylistOnlyWhenGiven) {
  Sandbox box;
  SKIP_WITHOUT_SYSTEM_TOOLS();
  ToolBox tools(box);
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
    if (!c.picked.is_null()) opts[PLAYLIST_ITEMS_KEY] = c.picked;
    auto a = build_args("https://www.youtube.com/playlist?list=PL0123456789", opts);
    if (c.expected)
      EXPECT_TRUE(has_run(a, {"--playlist-items", c.expected}));
    else
      EXPECT_FALSE(has(a, "--playlist-items"));
    // Entries of a playlist never turn a video address into its playlist.
    EXPECT_TRUE(has(a, "--no-playlist"));
  }
}

TEST(BuildArgs, NoFfmpegLeavesTheRestUnchanged) {
  Sandbox box;
  SKIP_WITHOUT_SYSTEM_TOOLS();
  Json opts{{"outdir", (box.root() / "out").string()}, {"mode", "video_subs"}};
  std::vector<std::string> with, without;
  {
    ToolBox tools(box, true);
    with = build_args("https://youtu.be/abcdefghijk", opts);
  }
  fs::remove_all(box.root() / "toolbin");
  {
    ToolBox tools(box, false);
    without = build_args("https://youtu.be/abcdefghijk", opts);
  }
  auto at = std::find(with.begin(), with.end(), "--ffmpeg-location");
  ASSERT_NE(at, with.end());
  with.erase(at, at + 2);
  EXPECT_FALSE(has(without, "--ffmpeg-location"));
  EXPECT_EQ(with, without);
}

TEST(BuildArgs, Failures) {
  Sandbox box;
  SKIP_WITHOUT_SYSTEM_TOOLS();
  {
    ToolBox tools(box, true, false);
    try {
      build_args("https://youtu.be/abcdefghijk", Json{{"outdir", box.root().string()}});
      FAIL() << "no yt-dlp must fail";
    } catch (Error const& e) {
      EXPECT_STREQ(e.what(), "엔진(yt-dlp)을 찾지 못했습니다. 프로그램을 다시 설치해 주세요.");
    }
  }
  fs::remove_all(box.root() / "toolbin");
  ToolBox tools(box);
  testing::write_file(box.root() / "plainfile", "x");
  try {
    download_folder(Json{{"outdir", (box.root() / "plainfile" / "sub").string()}});
    FAIL() << "a folder below a file cannot be made";
  } catch (Error const& e) {
    std::string text = e.what();
    EXPECT_EQ(text.rfind("저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\n", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\n").size());
  }
}

TEST(BuildArgs, AddressThatLooksLikeAnOptionNeverReachesTheTool) {
  Sandbox box;
  SKIP_WITHOUT_SYSTEM_TOOLS();
  ToolBox tools(box);
  for (auto url : {"--exec=touch /tmp/x", "-o", "--", "-"}) {
    EXPECT_THROW(build_args(url, Json{{"outdir", box.root().string()}}), Error) << url;
  }
}

TEST(BuildArgs, DefaultFolderWhenOutdirEmptyOrAbsent) {
  Sandbox box;
  SKIP_WITHOUT_SYSTEM_TOOLS();
  ToolBox tools(box);
  for (Json opts : {Json::object(), Json{{"outdir", ""}}}) {
    auto a = build_args("https://youtu.be/abcdefghijk", opts);
    EXPECT_FALSE(has(a, "--paths"));
    EXPECT_EQ(download_folder(opts), settings::default_outdir());
    EXPECT_TRUE(fs::is_directory(settings::default_outdir()));
  }
}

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
