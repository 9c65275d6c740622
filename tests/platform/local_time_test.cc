#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

namespace vellomi::platform {
namespace {

TEST(LocalTime, UtcFieldsToSeconds) {
  struct Case {
    CivilTime utc;
    std::int64_t seconds;
  } const cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{2024, 12, 31, 15, 0, 0}, 1735657200},
      {{2024, 2, 29, 12, 30, 59}, 1709209859},
      {{2024, 12, 31, 23, 59, 60}, 1735689600},  // a leap second carries into the new year
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{1960, 6, 15, 0, 0, 0}, -301276800},
      {{2023, 13, 1, 0, 0, 0}, 1704067200},     // month 13 is January of the next year
      {{2023, 0, 1, 0, 0, 0}, 1669852800},      // month 0 is December of the year before
      {{2024, 2, 30, 0, 0, 0}, 1709251200},     // 30 February 2024 is 1 March
      {{2024, 3, 0, 0, 0, 0}, 1709164800},      // day 0 is the last day of the month before
      {{2024, 1, 1, 25, 61, 0}, 1704160860},    // hours and minutes carry too
  };
  for (auto const& c : cases) EXPECT_EQ(utc_seconds(c.utc), c.seconds) << c.seconds;
}

TEST(LocalTime, TextInTheLocalZone) {
  char const* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", "KST-9", 1);
  ::tzset();
  struct Case {
    std::int64_t seconds;
    char const* format;
    char const* text;
  } const cases[] = {
      {0, "%Y-%m-%d %H:%M", "1970-01-01 09:00"},
      {1735657200, "%Y-%m-%d %H:%M", "2025-01-01 00:00"},
      {1735657200, "%Y-%m-%d", "2025-01-01"},
      {1709209859, "%H:%M:%S", "21:30:59"},
  };
  for (auto const& c : cases) EXPECT_EQ(local_time_text(c.seconds, c.format), c.text) << c.seconds;
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace vellomi::platform
