// Subtitle names, language tags and the one language table.
#include "subtitles/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "subtitles/selection.h"

namespace vellomi::subtitles {
namespace {

namespace fs = std::filesystem;

// The three functions answer separately. A language is reported even when the file is not the
// program's: "Title.fr.srt" gives "fr" but keeps "Title.fr" as its stem. An .ass file differs
// again: "lecture.ko.ass" loses its tag in the stem, yet is_app_sub is false for it.
TEST(SubtitleNames, BaseStemIsAppSubAndLanguage) {
  struct Case {
    char const* path;
    char const* stem;
    bool app_sub;
    char const* lang;
  };
  Case const cases[] = {
      {"/d/제목.ko-orig.srt", "제목", true, "ko"},
      {"/d/Clip.en-US.vtt", "Clip", true, "en"},
      {"Title.KO.srt", "Title", true, "ko"},
      {"Learn Node.js.srt", "Learn Node.js", false, "js"},
      {"Title.fr.srt", "Title.fr", false, "fr"},
      {"lecture.srt", "lecture", false, ""},
      {"lecture.ass", "lecture", false, ""},
      {"lecture.ko.srt", "lecture", true, "ko"},
      {"lecture.ko.ass", "lecture", false, "ko"},
      {"Title.ko-KR-orig.srt", "Title", true, "ko"},
      {"Title.ko-orig-x.srt", "Title.ko-orig-x", false, "ko"},
      {"Title.ko-x.srt", "Title.ko-x", false, "ko"},
      {"Clip.en-GB.srt", "Clip", true, "en"},
      {".ko.srt", ".ko", false, "ko"},  // empty head: not a tagged name
      {"Learn Node.js.ko.srt", "Learn Node.js", true, "ko"},
      {"영상.eng.srt", "영상.eng", false, "eng"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.path);
    // Several names hold Hangul. The conversion states that the bytes are UTF-8 instead of leaving
    // them to the platform's narrow encoding.
    fs::path const path = path_from_utf8(c.path);
    EXPECT_EQ(base_stem(path), c.stem);
    EXPECT_EQ(is_app_sub(path), c.app_sub);
    EXPECT_EQ(sub_lang_of(path), c.lang);
  }
}

// A tag starts with two or three letters and may go on after hyphens. The longer "ko-KR-orig" is
// accepted.
TEST(SubtitleNames, LanguageTagShape) {
  for (auto tag : {"ko", "kor", "ko-KR", "en-orig", "ko-KR-orig", "zh-Hans"})
    EXPECT_TRUE(is_lang_tag(tag)) << tag;
  // These fail on length or separator: "k" and "kore" miss the two or three letters, "ko_KR" uses
  // an underscore, and "ko-123456789" has a nine-character part.
  for (auto tag : {"k", "kore", "ko-", "ko-orig-x", "ko-x", "ko_KR", "ko-123456789", ""})
    EXPECT_FALSE(is_lang_tag(tag)) << tag;
}

// The position in SUB_LANGS is the preference, so reordering the table changes which subtitle
// wins. Seven entries take ranks 0 to 6, and UNLISTED_RANK follows directly at 7.
TEST(SubtitleLanguages, EveryListComesFromTheOneTable) {
  std::vector<std::string> const tags(SUB_LANGS.begin(), SUB_LANGS.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"ko", "ko-orig", "ko-KR", "en", "en-orig", "en-US",
                                            "en-GB"}));
  EXPECT_EQ(UNLISTED_RANK, 7);
  // sub_rank works on a file name, not a bare tag: "T.en.srt" has rank 3 because "en" is the
  // fourth entry.
  for (std::size_t i = 0; i < tags.size(); ++i)
    EXPECT_EQ(sub_rank("T." + tags[i] + ".srt"), static_cast<int>(i)) << tags[i];
  // Tracks inside a video carry three-letter codes, so they are ranked on a scale of their own:
  // Korean, then English. Japanese and French share one rank, and a missing code has its own
  // value.
  EXPECT_EQ(iso_rank("kor"), 0);
  EXPECT_EQ(iso_rank("eng"), 1);
  EXPECT_EQ(iso_rank("jpn"), ISO_RANK_OTHER);
  EXPECT_EQ(iso_rank(""), 9);
  // The pair is the three-letter code and the language's name in its own script. A language
  // without a known name gets an empty string, as "sw" does below.
  EXPECT_EQ(iso_of("ko"), (std::pair<std::string, std::string>{"kor", "한국어"}));
  EXPECT_EQ(iso_of("en"), (std::pair<std::string, std::string>{"eng", "English"}));
  // A language only a user's pick brings has its code and its own name; one
  // in neither table is written as undetermined.
  EXPECT_EQ(iso_of("fr"), (std::pair<std::string, std::string>{"fra", "Français"}));
  EXPECT_EQ(iso_of("ja"), (std::pair<std::string, std::string>{"jpn", "日本語"}));
  EXPECT_EQ(iso_of("sw"), (std::pair<std::string, std::string>{"und", ""}));
  EXPECT_EQ(iso_rank("fra"), ISO_RANK_OTHER);
}

// The pick is compared as a whole tag without regard to case: "JA" matches "ja", but "pt" does not
// match "pt-BR". It adds to the default languages and does not replace them.
TEST(SubtitleNames, PickedLanguageMakesItsFilesTheProgramsOwn) {
  struct Case {
    char const* path;
    char const* picked;
    char const* stem;
    bool app_sub;
  };
  Case const cases[] = {
      {"/d/제목.ja.srt", "ja", "제목", true},
      {"/d/제목.ja.srt", "", "제목.ja", false},  // without the pick it is a user's file
      {"/d/제목.JA.vtt", "ja", "제목", true},
      {"/d/제목.pt-BR.srt", "pt-BR", "제목", true},
      {"/d/제목.pt.srt", "pt-BR", "제목.pt", false},  // another tag of the language
      {"/d/제목.ko.srt", "ja", "제목", true},       // the default languages still count
      {"/d/Learn Node.js.srt", "js", "Learn Node", true},
      {"/d/제목.ja.ass", "ja", "제목", false},
      {"/d/.ja.srt", "ja", ".ja", false},
      {"/d/제목.a.srt", "a.", "제목.a", false},  // a pick that is no tag counts for nothing
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.picked);
    fs::path const path = path_from_utf8(c.path);
    EXPECT_EQ(base_stem(path, c.picked), c.stem);
    EXPECT_EQ(is_app_sub(path, c.picked), c.app_sub);
  }
}

// This shape is wider than is_lang_tag's, since "a1-b2-c3" passes, but each hyphen still needs
// letters or digits on both sides.
TEST(SubtitleNames, PickedLanguageShape) {
  for (auto tag : {"ko", "ja", "pt-BR", "en-orig", "zh-Hans", "a1-b2-c3", "fil"})
    EXPECT_TRUE(is_picked_lang(tag)) << tag;
  // yt-dlp reads its list as regular expressions and "all" as every language.
  for (auto tag : {"", "all", "ALL", ".*", "ko,en", "ko.*", "-ko", "ko-", "ko--KR", "ko KR", "ko_KR",
                   "\\d", "한국어", "ko\n", "live chat"})
    EXPECT_FALSE(is_picked_lang(tag)) << tag;
  // The limit is inclusive, and the two strings differ in length alone.
  EXPECT_TRUE(is_picked_lang(std::string(PICKED_LANG_MAX, 'a')));
  EXPECT_FALSE(is_picked_lang(std::string(PICKED_LANG_MAX + 1, 'a')));
}

// The last extension counts, lowercased and with its dot: "a.B.MP4" gives ".mp4", and a name
// without one gives an empty string.
TEST(SubtitleNames, FileKinds) {
  EXPECT_EQ(lower_ext("/d/a.B.MP4"), ".mp4");
  EXPECT_EQ(lower_ext("/d/noext"), "");
  for (auto p : {"a.avi", "a.MKV", "a.mov", "a.mp4", "a.webm"}) EXPECT_TRUE(has_video_ext(p)) << p;
  for (auto p : {"a.m4v", "a.srt", "a"}) EXPECT_FALSE(has_video_ext(p)) << p;
  // Here .ass counts as a subtitle, although is_app_sub refuses it above.
  for (auto p : {"a.ass", "a.SRT", "a.vtt"}) EXPECT_TRUE(has_sub_ext(p)) << p;
  for (auto p : {"a.txt", "a.mp4"}) EXPECT_FALSE(has_sub_ext(p)) << p;
}

}  // namespace
}  // namespace vellomi::subtitles
