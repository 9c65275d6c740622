#include "platform/name_length.h"

#include <gtest/gtest.h>

namespace vellomi::platform {
namespace {

TEST(NameLength, BytesOfUtf8AndCutsBetweenCharacters) {
  EXPECT_EQ(name_limit(), 255u);
  EXPECT_EQ(name_length("강의"), 6u);
  struct Case {
    std::string name;
    std::size_t units;
    std::string cut;
  } const cases[] = {
      {"강의 영상", 100, "강의 영상"},
      {"강의 영상", 6, "강의"},
      {"강의 영상", 5, "강"},
      {"강의 영상", 4, "강"},
      {"강의 영상", 2, ""},
      {"ab강", 4, "ab"},
      {"abc", 3, "abc"},
      {"😀x", 3, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.units));
    std::string cut = cut_name(c.name, c.units);
    EXPECT_EQ(cut, c.cut);
    EXPECT_LE(name_length(cut), c.units);
  }
  EXPECT_EQ(bytes_within(200), 200u);
}

}  // namespace
}  // namespace vellomi::platform
