/*
 * Builds the two strings a process start takes. append_quoted adds one escaped argument at a time
 * to a growing line, and environment_block turns entries into a sorted run of null-ended strings,
 * with lower supplying its case-blind sort key.
 */
#include "platform/windows/command_line.h"

#include <algorithm>
#include <cwctype>

#include "platform/windows/wide_text.h"

namespace vellomi::platform::windows {

void append_quoted(std::wstring& line, std::wstring const& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument must take the quoted path, or it would vanish from the line instead of
  // becoming "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t slashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++slashes;
    }
    if (it == arg.end()) {
      line.append(slashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(slashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(slashes, L'\\');
      line += *it;
    }
  }
  line += L'"';
}

std::wstring lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
  return s;
}

std::wstring environment_block(std::vector<std::string> const& entries) {
  std::vector<std::wstring> wide;
  for (auto const& e : entries)
    if (!e.empty()) wide.push_back(windows::widen(e));
  std::stable_sort(wide.begin(), wide.end(), [](std::wstring const& a, std::wstring const& b) {
    auto key = [](std::wstring const& s) { return lower(s.substr(0, s.find(L'=', 1))); };
    return key(a) < key(b);
  });
  std::wstring block;
  for (auto const& e : wide) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace vellomi::platform::windows
