#include "platform/file_conventions.h"

#include <gtest/gtest.h>

namespace vellomi::platform {
namespace {

// The facts of this platform: plain line feeds, case-sensitive names.
TEST(FileConventions, LineEndAndSameFileKeys) {
  EXPECT_EQ(text_line_end(), "\n");
  struct Case {
    char const* a;
    char const* b;
    bool same;
  } const cases[] = {
      {"/home/u/영상.mp4", "/home/u/영상.mp4", true},
      {"/home/u/Video.mp4", "/home/u/video.mp4", false},
      {"/home/u/a.mp4", "/home/u/b.mp4", false},
  };
  for (auto const& c : cases) EXPECT_EQ(same_file_key(c.a) == same_file_key(c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace vellomi::platform
