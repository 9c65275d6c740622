#include "platform/local_time.h"

#include <ctime>

namespace vellomi::platform {

std::int64_t utc_seconds(CivilTime const& utc) {
  std::tm tm{};
  tm.tm_year = utc.year - 1900;
  tm.tm_mon = utc.month - 1;
  tm.tm_mday = utc.day;
  tm.tm_hour = utc.hour;
  tm.tm_min = utc.minute;
  tm.tm_sec = utc.second;
  return static_cast<std::int64_t>(::_mkgmtime(&tm));
}

std::string local_time_text(std::int64_t unix_seconds, char const* format) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_s(&local, &t) != 0) return "";
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace vellomi::platform
