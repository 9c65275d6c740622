/*
 * Checks what is read from a subtitle's file name: its stem, whether it has the form of the app's
 * own subtitles, and its language, along with the shape a language tag must have.
 */
#include "subtitles/names.h"

#include <gtest/gtest.h>

namespace vellomi::subtitles {
namespace {

TEST(SubtitleNames, BaseStemIsAppSubAndLanguage) {
  struct Case {
    char const* path;
    char const* stem;
    bool app_sub;
    char const* lang;
  };
  // A ko or en tag is cut from the stem, while fr, js and eng stay in it; the language is reported
  // either way, in lower case and without its region. With .ass the ko tag is cut too, yet the
  // file does not count as the app's.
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
    EXPECT_EQ(base_stem(c.path), c.stem);
    EXPECT_EQ(is_app_sub(c.path), c.app_sub);
    EXPECT_EQ(sub_lang_of(c.path), c.lang);
  }
}

TEST(SubtitleNames, LanguageTagShape) {
  // The orig part may follow the language directly or come after a region.
  for (auto tag : {"ko", "kor", "ko-KR", "en-orig", "ko-KR-orig", "zh-Hans"})
    EXPECT_TRUE(is_lang_tag(tag)) << tag;
  // Four letters are too many for the language; after the hyphen, one character is too short and
  // nine are too long.
  for (auto tag : {"k", "kore", "ko-", "ko-orig-x", "ko-x", "ko_KR", "ko-123456789", ""})
    EXPECT_FALSE(is_lang_tag(tag)) << tag;
}

}  // namespace
}  // namespace vellomi::subtitles
