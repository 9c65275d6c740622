#include "platform/codepage.h"

#include <windows.h>

#include "core/text.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {

std::optional<std::string> cp949_to_utf8(std::string_view raw) {
  if (raw.empty()) return std::string();
  int const len = static_cast<int>(raw.size());
  // Strict: an invalid or cut-short sequence fails instead of turning into U+FFFD.
  int n = ::MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, raw.data(), len, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, raw.data(), len, wide.data(), n) != n)
    return std::nullopt;
  // Windows also maps what the code page leaves open: a lone 0x80 to U+0080
  // and the user-defined rows (lead bytes C9 and FE) to private-use code
  // points. Those are no Korean text, so they fail here as everywhere else.
  for (wchar_t c : wide)
    if (c == 0x80 || (c >= 0xE000 && c <= 0xF8FF)) return std::nullopt;
  std::string out = windows::narrow(wide);
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace vellomi::platform
