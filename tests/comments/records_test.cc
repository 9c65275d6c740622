/*
 * Checks two conversions through tables of input and expected output: finding the eleven-character
 * video id in an address or bare text, and turning a UTC time stamp into a local date and time.
 * The id search receives the short-link host as an argument, which the tests read from the
 * sandbox's settings. The sandbox is created first in each test and outlives the reference taken
 * to that host.
 */
#include <gtest/gtest.h>

#include "comments/data_api.h"
#include "comments/records.h"
#include "comments_fixture.h"

namespace vellomi::comments {
namespace {

using testing::CommentSandbox;

TEST(VideoIdOf, FindsTheIdAfterEachMarkerOrAsABareId) {
  CommentSandbox box;
  struct Case {
    char const* input;
    char const* id;
  } const cases[] = {
      {"dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"  dQw4w9WgXcQ \n", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ&t=10", "dQw4w9WgXcQ"},
      {"see v=dQw4w9WgXcQ somewhere", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/shorts/aB3_-xYz012?si=1", "aB3_-xYz012"},
      {"https://youtu.be/aB3_-xYz012", "aB3_-xYz012"},
      {"https://www.youtube.com/embed/aB3_-xYz012", "aB3_-xYz012"},
      {"https://www.youtube.com/live/aB3_-xYz012?feature=x", "aB3_-xYz012"},
      // The leftmost marker wins.
      {"https://youtu.be/AAAAAAAAAAA?v=BBBBBBBBBBB", "AAAAAAAAAAA"},
      {"dQw4w9WgXc", ""},            // 10 characters
      {"dQw4w9WgXcQQ", ""},          // 12 characters
      {"watch?v=dQw4w9WgXcQQ", ""},  // 12 after the marker
      {"https://example.com/video/dQw4w9WgXcQ", ""},
      {"", ""},
  };
  std::string const& host = box.settings().services().youtube_short_host;
  for (auto const& c : cases) EXPECT_EQ(video_id_of(c.input, host), c.id) << c.input;
}

TEST(VideoIdOf, ShortLinkHostIsASetting) {
  CommentSandbox box;
  // The override comes before the host is read, so the search looks for short.test. An address on
  // youtu.be then has no marker left and gives an empty id.
  box.set_services({{"youtube_short_host", "short.test"}});
  std::string const& host = box.settings().services().youtube_short_host;
  EXPECT_EQ(video_id_of("https://short.test/aB3_-xYz012", host), "aB3_-xYz012");
  EXPECT_EQ(video_id_of("https://youtu.be/aB3_-xYz012", host), "");
}

// The shift can carry the date: 20:30:59 UTC becomes 05:30 the next day, with the seconds dropped,
// not rounded. Input that is no full, valid time comes back as its first ten characters, even when
// those are no date.
TEST(IsoToLocal, ConvertsUtcToTheLocalZoneOrKeepsTheDate) {
  CommentSandbox box;  // UTC+9
  struct Case {
    char const* input;
    char const* local;
  } const cases[] = {
      {"2026-06-27T09:00:00Z", "2026-06-27 18:00"},
      {"2026-06-27T20:30:59.123Z", "2026-06-28 05:30"},
      {"2024-12-31T15:00:00Z", "2025-01-01 00:00"},
      {"2026-06-27", "2026-06-27"},
      {"2026-06-27T09:00Z", "2026-06-27"},           // no seconds: the date alone
      {"2026-13-01T00:00:00Z", "2026-13-01"},        // no such month
      {"2024-02-29T23:59:59+00:00", "2024-03-01 08:59"},
      {"garbage text here", "garbage te"},
      {"", ""},
  };
  for (auto const& c : cases) EXPECT_EQ(_iso_to_local(c.input), c.local) << c.input;
}

}  // namespace
}  // namespace vellomi::comments
