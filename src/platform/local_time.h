#pragma once
// Calendar times: UTC fields to seconds, seconds to the user's local time.
#include <cstdint>
#include <string>

namespace vellomi::platform {

// A calendar time's fields as people write them (month 1-12, day 1-31).
struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Seconds since the epoch of a UTC calendar time; fields past their range
// carry over into the next larger one.
std::int64_t utc_seconds(CivilTime const& utc);

// The local time of `unix_seconds` written with a strftime format; empty
// when the time cannot be shown in the local zone.
std::string local_time_text(std::int64_t unix_seconds, char const* format);

}  // namespace vellomi::platform
