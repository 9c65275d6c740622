#include "platform/codepage.h"

#include <iconv.h>

#include "core/text.h"

namespace vellomi::platform {

std::optional<std::string> cp949_to_utf8(std::string_view raw) {
  iconv_t cd = ::iconv_open("UTF-8", "CP949");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(raw.size() * 3 + 4, '\0');
  char* in_ptr = const_cast<char*>(raw.data());
  std::size_t in_left = raw.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  std::size_t r = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  bool ok = r != static_cast<std::size_t>(-1) && in_left == 0;
  // Flush any shift state; CP949 has none, but be exact.
  if (ok && ::iconv(cd, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) ok = false;
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - out_left);
  // Callers rely on well-formed text whatever the converter did.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace vellomi::platform
