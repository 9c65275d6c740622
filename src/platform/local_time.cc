#include "platform/local_time.h"

#include <chrono>

namespace vellomi::platform {

// Calendar arithmetic is the same everywhere; only the local zone differs by
// platform. (The C library's timegm/_mkgmtime disagree before 1970.)
std::int64_t utc_seconds(CivilTime const& utc) {
  using namespace std::chrono;
  auto const first = year_month{year{utc.year}, month{1}} + months{utc.month - 1};
  sys_seconds const t = sys_days{first / 1} + days{utc.day - 1} + hours{utc.hour} +
                        minutes{utc.minute} + seconds{utc.second};
  return t.time_since_epoch().count();
}

}  // namespace vellomi::platform
