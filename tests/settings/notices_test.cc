#include "settings/notices.h"

#include <gtest/gtest.h>

namespace vellomi::settings {
namespace {

TEST(JoinNotes, Table) {
  struct Case {
    std::vector<std::string> parts;
    std::string expected;
  };
  Case const cases[] = {
      {{"A\n\na", "B\n\nb"}, "A B\n\na\n\nb"},
      {{"", "", "X"}, "X"},
      {{"just a head"}, "just a head"},
      // Trimmed first, so the leading blank line goes and the first paragraph is a head.
      {{"\n\nhead\n\ntail"}, "head\n\ntail"},
      {{"  \n  "}, ""},
      {{}, ""},
      // Trimmed before the split: a leading blank line does not make a tail.
      {{"A\n\na", " \n\nB"}, "A B\n\na"},
      {{"실패했습니다.\n\nERROR: HTTP Error 403", "다시 시도하세요.  \n\n  ffmpeg: boom \n"},
       "실패했습니다. 다시 시도하세요.\n\nERROR: HTTP Error 403\n\nffmpeg: boom"},
      // Only the first blank line splits; later ones stay inside the tail.
      {{"H\n\nt1\n\nt2"}, "H\n\nt1\n\nt2"},
      // Unicode white space (ideographic space) is trimmed like ASCII.
      {{"\u3000머리\u3000"}, "머리"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(join_notes(c.parts), c.expected) << ::testing::PrintToString(c.parts);
  }
}

}  // namespace
}  // namespace vellomi::settings
