/*
 * Formats Unix seconds as local time with a strftime pattern; a failed conversion or a result over
 * 63 characters gives an empty string.
 */
#include "platform/local_time.h"

#include <ctime>

namespace vellomi::platform {

std::string local_time_text(std::int64_t unix_seconds, char const* format) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_s(&local, &t) != 0) return "";
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace vellomi::platform
