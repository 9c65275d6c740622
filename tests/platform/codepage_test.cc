#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace vellomi::platform {
namespace {

TEST(Codepage, Cp949IsStrict) {
  struct Case {
    std::string raw;
    std::optional<std::string> utf8;
  } const cases[] = {
      {"\xC7\xD1\xB1\xB9\xBE\xEE", "한국어"},
      {"ERROR: \xC6\xC4\xC0\xCF\r\n", "ERROR: 파일\r\n"},
      {"plain ascii", "plain ascii"},
      {"", ""},
      {"\xC7", std::nullopt},          // cut short
      {"\xC7\xD1\xFF", std::nullopt},  // invalid lead byte after valid text
      {"\x80\x41", std::nullopt},
  };
  for (auto const& [raw, utf8] : cases) EXPECT_EQ(cp949_to_utf8(raw), utf8) << raw;
}

}  // namespace
}  // namespace vellomi::platform
