#pragma once
// A notice is "{friendly}\n\n{raw}": Korean text for the screen, a blank line,
// then the raw text of the tool that caused it. Either part may be missing.
#include <string>
#include <vector>

namespace vellomi::settings {

// Friendly heads first, joined by a space; raw tails after a blank line,
// separated by blank lines. Absent parts are passed as "".
std::string join_notes(std::vector<std::string> const& parts);

}  // namespace vellomi::settings
