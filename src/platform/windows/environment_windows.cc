/*
 * Reads this process's environment as UTF-8 and answers how Windows separates path lists, names
 * programs and tells which files can be run. is_executable_file goes by the extension alone,
 * matched without case against PATHEXT as environment_value returns it.
 */
#include "platform/environment.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "platform/windows/wide_text.h"

namespace vellomi::platform {

std::vector<std::string> environment_entries() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  // The strings lie back to back and an empty one ends the block; the + 1 steps over each null.
  for (wchar_t const* p = block; *p; p += std::wcslen(p) + 1) {
    // Entries like "=C:=C:\\" keep each drive's current folder; they are no variables.
    if (*p == L'=') continue;
    out.push_back(windows::narrow(p));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

std::optional<std::string> environment_value(std::string const& name) {
  std::wstring wname = windows::widen(name);
  ::SetLastError(ERROR_SUCCESS);
  // This size includes the null, while the second call's count leaves it out: for ABC, n is 4 and
  // got is 3. The error code is cleared beforehand so that a stale one cannot pass for a missing
  // variable.
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  // If the value grew between the calls, got is the size now needed, at least n, and the result is
  // empty.
  value.resize(got < n ? got : 0);
  return windows::narrow(value);
}

char path_list_separator() { return ';'; }

std::string program_file_name(std::string const& name) { return name + ".exe"; }

bool is_executable_file(std::filesystem::path const& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  // The shell runs what PATHEXT names; .exe and .com are what the tools ship as.
  std::wstring ext = path.extension().wstring();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return std::towlower(c); });
  std::wstring exts = L".com;.exe;.bat;.cmd";
  if (auto value = environment_value("PATHEXT")) {
    exts = windows::widen(*value);
    std::transform(exts.begin(), exts.end(), exts.begin(), [](wchar_t c) { return std::towlower(c); });
  }
  // An empty extension would match an empty list item, such as the one after a closing semicolon.
  if (ext.empty()) return false;
  std::size_t start = 0;
  while (start <= exts.size()) {
    std::size_t end = exts.find(L';', start);
    if (end == std::wstring::npos) end = exts.size();
    if (exts.compare(start, end - start, ext) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace vellomi::platform
