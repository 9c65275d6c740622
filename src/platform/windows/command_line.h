#pragma once
// What every process start on Windows builds: the command line and the
// environment block. Private to the Windows backend.
#include <string>
#include <vector>

namespace vellomi::platform::windows {

// One argument as CommandLineToArgvW and the C runtime read it back: quotes
// around it, backslashes doubled only before a quote, quotes escaped. A title
// or a path can therefore never end the argument early or add another one.
void append_quoted(std::wstring& line, std::wstring const& arg);

std::wstring lower(std::wstring s);

// "K=V" entries as the UTF-16 block CreateProcessW takes, sorted by name
// without regard to case as Windows keeps it.
std::wstring environment_block(std::vector<std::string> const& entries);

}  // namespace vellomi::platform::windows
