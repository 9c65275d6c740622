/*
 * Sends UTF-8 text through path_from_utf8 and back through path_to_utf8, and checks that whole
 * paths and their separate parts keep their Korean and emoji text.
 */
#include <gtest/gtest.h>

#include "core/utf8_path.h"

namespace vellomi {
namespace {

namespace fs = std::filesystem;

TEST(Utf8Path, KoreanNamesRoundTripThroughPaths) {
  char const* const cases[] = {
      "",
      "plain.txt",
      "다운로드/영상 제목 [abc].mp4",
      "/home/사용자/Vellomi/config.json",
      "이모지 \U0001F600/파일.srt",
  };
  for (char const* text : cases) {
    fs::path p = path_from_utf8(text);
    EXPECT_EQ(path_to_utf8(p), text) << text;
    // Checks the path itself, so two conversions with errors that cancel out would still fail.
    EXPECT_TRUE(p.u8string() == std::u8string(reinterpret_cast<char8_t const*>(text))) << text;
  }
}

TEST(Utf8Path, PartsKeepTheirText) {
  fs::path p = path_from_utf8("폴더/하위/자막.ko.srt");
  EXPECT_EQ(path_to_utf8(p.filename()), "자막.ko.srt");
  EXPECT_EQ(path_to_utf8(p.parent_path().filename()), "하위");
  // Only the last dot counts, so "자막.ko.srt" gives ".srt".
  EXPECT_EQ(path_to_utf8(p.extension()), ".srt");
  fs::path joined = path_from_utf8("폴더") / path_from_utf8("파일");
  EXPECT_EQ(path_to_utf8(joined.filename()), "파일");
  EXPECT_EQ(path_to_utf8(joined.parent_path()), "폴더");
}

}  // namespace
}  // namespace vellomi
