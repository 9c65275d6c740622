// One subtitle per video, WebVTT replaced by its fresh SRT, and the streams
// inside a video as ffprobe (or ffmpeg) lists them.
#include "subtitles/selection.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/clock.h"
#include "sub_fixtures.h"
#include "support/media.h"

namespace vellomi::subtitles {
namespace {

using namespace test;
using vellomi::testing::Sandbox;
using vellomi::testing::write_file;

// Checks the choice among subtitle files, the swap of WebVTT for SRT, and the reading of language
// tags from a video's subtitle streams. The file tests work on real files in a Sandbox and compare
// both the returned list and what is left on disk, because the functions under test delete what
// they reject. The stream tests first feed fixed text to the two parsers, then run sub_streams on
// generated videos under different tool sets.
TEST(KeepOneSub, RankTable) {
  struct Case {
    char const* name;
    std::vector<std::string> files;
    std::vector<std::string> kept;
    // Rows that leave out the fourth value take this default; only the last four rows name a
    // language.
    char const* picked = "";
  } const cases[] = {
      {"listed order wins over list order",
       {"T.en.srt", "T.ko-orig.srt", "T.ko.srt"},
       {"T.ko.srt"}},
      {"en before en-GB", {"T.en-GB.srt", "T.en.srt"}, {"T.en.srt"}},
      {"tags compare exactly: KO ranks 7",
       {"Title.KO.srt", "Title.en-GB.srt"},
       {"Title.en-GB.srt"}},
      {"two unlisted tags keep list order",
       {"Title.ko-Hang.srt", "Title.en-CA.srt"},
       {"Title.ko-Hang.srt"}},
      {"one per video, other files untouched and in order",
       {"A.en.srt", "A.mp4", "B.en-US.vtt", "A.ko.srt", "B.en.srt", "notes.txt"},
       {"A.mp4", "A.ko.srt", "B.en.srt", "notes.txt"}},
      {"every listed tag in order",
       {"X.en-GB.srt", "X.en-US.srt", "X.en-orig.srt", "X.en.srt", "X.ko-KR.srt", "X.ko-orig.srt"},
       {"X.ko-orig.srt"}},
      {"a lone subtitle stays", {"Solo.en-GB.srt"}, {"Solo.en-GB.srt"}},
      {"the picked language before Korean", {"P.ko.srt", "P.ja.srt"}, {"P.ja.srt"}, "ja"},
      {"the pick compares without case", {"P.en.srt", "P.PT-br.srt"}, {"P.PT-br.srt"}, "pt-BR"},
      {"a pick missing: the default order", {"P.en.srt", "P.ko-orig.srt"}, {"P.ko-orig.srt"}, "ja"},
      {"an unpicked other language is a user's file",
       {"P.ko.srt", "P.fr.srt"},
       {"P.ko.srt", "P.fr.srt"},
       "ja"},
  };
  for (auto const& c : cases) {
    // A new directory for each row, since the call deletes files and several rows reuse the same
    // names.
    Sandbox box;
    std::vector<std::string> files;
    for (auto const& f : c.files) {
      write_file(box.root() / f, "x");
      files.push_back((box.root() / f).string());
    }
    // Seven tags are listed, ranked 0 to 6, and an unlisted one ranks 7. So Title.en-GB.srt at 6
    // beats Title.KO.srt at 7, while ko-Hang and en-CA tie at 7 and the earlier one stays.
    auto result = keep_one_sub(files, {}, c.picked);
    std::vector<std::string> expected;
    for (auto const& f : c.kept) expected.push_back((box.root() / f).string());
    EXPECT_EQ(result.files, expected) << c.name;
    // Every input path must end up either kept or dropped. In the row with two videos, four kept
    // and two dropped make six.
    EXPECT_EQ(result.files.size() + result.dropped.size(), files.size()) << c.name;
    EXPECT_EQ(result.legacy, 0) << c.name;
    for (auto const& f : c.files) {
      bool kept = std::find(c.kept.begin(), c.kept.end(), f) != c.kept.end();
      EXPECT_EQ(fs::exists(box.root() / f), kept) << c.name << ": " << f;
    }
  }
}

// The default is a comma-separated list, yet a caller may pass just one plain tag. Even "ko,en" is
// refused, and "ja " throws instead of being trimmed.
TEST(SubLangs, ThePickedTagAloneOrTheDefaultList) {
  EXPECT_EQ(sub_langs_arg(), "ko,ko-orig,ko-KR,en,en-orig,en-US,en-GB");
  EXPECT_EQ(sub_langs_arg("ja"), "ja");
  EXPECT_EQ(sub_langs_arg("en-orig"), "en-orig");
  // A pattern never reaches yt-dlp: it would fetch every translation at once.
  for (auto bad : {"all", ".*", "ja.*", "ko,en", "ja ", "-ja"})
    EXPECT_THROW(sub_langs_arg(bad), std::invalid_argument) << bad;
}

// V.ko.srt wins by rank, so V.en.srt is deleted. Because that path is also in the second argument,
// legacy becomes 1; the rank table passes an empty set there and expects 0.
TEST(KeepOneSub, CountsAdoptedDeletionsAndForgetsVanishedFiles) {
  Sandbox box;
  auto p = [&](char const* n) { return (box.root() / n).string(); };
  write_file(p("V.ko.srt"), "x");
  write_file(p("V.en.srt"), "x");
  // The last one is gone; the adopted one is counted when deleted.
  auto result = keep_one_sub({p("V.ko.srt"), p("V.en.srt"), p("V.ko-orig.srt")}, {p("V.en.srt")});
  EXPECT_EQ(result.files, std::vector<std::string>{p("V.ko.srt")});
  EXPECT_EQ(result.legacy, 1);
  EXPECT_FALSE(fs::exists(p("V.en.srt")));
}

// The file must already exist, or last_write_time throws. The cast is needed because fractional
// seconds don't convert implicitly to the clock's integer ticks, and from_sys because the file
// clock may count from another epoch.
void set_mtime(fs::path const& p, double epoch_seconds) {
  auto sys = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(epoch_seconds)));
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// The rows place the limit for a fresh SRT somewhere between one and three seconds before the
// job's creation. A fresh SRT takes the WebVTT's place and the WebVTT is deleted; a stale one
// leaves the WebVTT in the list and on disk.
TEST(TidySubs, FreshnessOfTheConvertedSrt) {
  struct Case {
    char const* name;
    double srt_age;  // seconds before the job's creation; < 0: no SRT
    bool vtt_exists;
    std::vector<std::string> files;  // after the step
    bool vtt_left;
  } const cases[] = {
      {"written 1 s before the job: fresh", 1.0, true, {"T.ko.srt"}, false},
      {"written after the job: fresh", -0.5 /* newer */, true, {"T.ko.srt"}, false},
      {"written 3 s before the job: a leftover", 3.0, true, {"T.ko.vtt"}, true},
      {"a leftover and the WebVTT gone", 3.0, false, {}, false},
      {"no SRT at all", -1e9, true, {"T.ko.vtt"}, true},
  };
  for (auto const& c : cases) {
    Sandbox box;
    // Taken once and used for both the file's age and the call, so time spent in the test doesn't
    // shift the ages.
    double const created = now_seconds();
    fs::path vtt = box.root() / "T.ko.vtt";
    fs::path srt = box.root() / "T.ko.srt";
    if (c.vtt_exists) write_file(vtt, "WEBVTT\n");
    // The -0.5 row passes this check and gets an SRT dated half a second after the job; only the
    // -1e9 row goes without one.
    if (c.srt_age > -1e8) {
      write_file(srt, "1\n");
      // Must follow the write, which would otherwise set the time to now.
      set_mtime(srt, created - c.srt_age);
    }
    // Only the WebVTT path is passed in, so the SRT has to be found from its name beside it.
    auto files = tidy_subs({vtt.string()}, created);
    std::vector<std::string> expected;
    for (auto const& f : c.files) expected.push_back((box.root() / f).string());
    EXPECT_EQ(files, expected) << c.name;
    EXPECT_EQ(fs::exists(vtt), c.vtt_left) << c.name;
  }
}

TEST(TidySubs, DropsVanishedFilesAndRepeats) {
  Sandbox box;
  auto p = [&](char const* n) { return (box.root() / n).string(); };
  write_file(p("V.mp4"), "v");
  write_file(p("V.ko.srt"), "s");
  write_file(p("V.ko.vtt"), "WEBVTT\n");
  // Five paths shrink to two: gone.mp4 is missing, the WebVTT turns into the SRT just written, and
  // the SRT and V.mp4 then appear a second time.
  auto files = tidy_subs({p("V.mp4"), p("gone.mp4"), p("V.ko.vtt"), p("V.ko.srt"), p("V.mp4")},
                         now_seconds());
  EXPECT_EQ(files, (std::vector<std::string>{p("V.mp4"), p("V.ko.srt")}));
  EXPECT_FALSE(fs::exists(p("V.ko.vtt")));
}

TEST(SubStreams, ParsesToolOutput) {
  EXPECT_EQ(parse_probe_streams("2,kor\n3,\n"), (std::vector<std::string>{"kor", ""}));
  // Spaces and the carriage return are trimmed and the tag is lowercased. A bare index still
  // counts as a stream without a language, but the warning is skipped although it contains a
  // comma.
  EXPECT_EQ(parse_probe_streams(" 4 , ENG \r\n5\nwarning: odd,line\n"),
            (std::vector<std::string>{"eng", ""}));
  EXPECT_EQ(parse_probe_streams(""), std::vector<std::string>{});

  auto listed = parse_ffmpeg_streams(
      "  Stream #0:0[0x1](und): Video: h264\n"
      "  Stream #0:2[0x3](kor): Subtitle: mov_text (tx3g / 0x67337874), 0 kb/s (default)\n"
      "  Stream #0:3: Subtitle: subrip\n"
      "  Stream #0:4(ENG): Subtitle: ass\n");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::string>{"kor", "", "eng"}));
  // An optional equals a vector only when it holds one, so this demands an empty list. Streams
  // without subtitles differ from output that lists no streams, which gives no value.
  EXPECT_EQ(parse_ffmpeg_streams("  Stream #0:0: Video: h264\n"), std::vector<std::string>{});
  EXPECT_FALSE(parse_ffmpeg_streams("v.mp4: Invalid data found when processing input"));
}

TEST(SubStreams, RealToolsAndTheFallbacks) {
  Sandbox box;
  fs::path both = box.root() / "both.mp4";
  fs::path none = box.root() / "none.mp4";
  fs::path junk = box.root() / "junk.mp4";
  vellomi::testing::make_mp4(none);
  vellomi::testing::Mp4Options with_sub;
  with_sub.sub_language = "kor";
  vellomi::testing::make_mp4(both, with_sub);
  // A second track without a language beside the Korean one.
  fs::path two = box.root() / "two.mp4";
  write_file(box.root() / "s.srt", small_srt("둘"));
  // Maps every stream of both inputs and copies them, except that subtitles are converted to
  // mov_text, as MP4 can't carry SubRip.
  ASSERT_EQ(run_tool({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i", both.string(), "-i",
                      (box.root() / "s.srt").string(), "-map", "0", "-map", "1", "-c", "copy",
                      "-c:s", "mov_text", two.string()}),
            0);
  write_file(junk, "not a video at all");

  // The untagged track reads back from the MP4 as "und", not as the empty string the parsers
  // return when no language is printed.
  std::vector<std::string> const kor_und = {"kor", "und"};
  {
    ToolPath tools(box, {"ffprobe", "ffmpeg"});
    EXPECT_EQ(sub_streams(box.settings().folders(), two), kor_und);
    EXPECT_EQ(sub_streams(box.settings().folders(), none), std::vector<std::string>{});
    EXPECT_FALSE(sub_streams(box.settings().folders(), junk));
    EXPECT_FALSE(sub_streams(box.settings().folders(), box.root() / "missing.mp4"));
  }
  {
    Sandbox inner;  // a PATH with ffmpeg alone
    ToolPath tools(inner, {"ffmpeg"});
    // With ffprobe absent the answers must match those above, including no value for the junk
    // file.
    EXPECT_EQ(sub_streams(inner.settings().folders(), two), kor_und);
    EXPECT_EQ(sub_streams(inner.settings().folders(), none), std::vector<std::string>{});
    EXPECT_FALSE(sub_streams(inner.settings().folders(), junk));
  }
  {
    // A relative name that looks like an option still names the file.
    fs::path const cwd = fs::current_path();
    fs::copy_file(two, box.root() / "-i.mp4");
    // The working directory belongs to the whole process, so it is restored straight after the
    // call, before the result is compared.
    fs::current_path(box.root());
    auto langs = sub_streams(box.settings().folders(), "-i.mp4");
    fs::current_path(cwd);
    EXPECT_EQ(langs, kor_und);
  }
  {
    Sandbox inner;  // neither tool
    ToolPath tools(inner, {});
    // No value, not an empty list: without a tool the streams are unknown, which must not read as
    // "no subtitles".
    EXPECT_FALSE(sub_streams(inner.settings().folders(), two));
  }
}

}  // namespace
}  // namespace vellomi::subtitles
