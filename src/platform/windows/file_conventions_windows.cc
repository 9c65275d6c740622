#include "platform/file_conventions.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace vellomi::platform {

// Notepad before Windows 10 shows LF-only files as one line.
std::string_view text_line_end() { return "\r\n"; }

std::string same_file_key(std::string_view normal_path) {
  std::wstring wide = windows::widen(normal_path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  // The file system's own case rules, not the C locale's.
  if (!wide.empty())
    ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return windows::narrow(wide);
}

}  // namespace vellomi::platform
