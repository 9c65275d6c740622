#pragma once
// Decoding of HTML character references in caption text, by the HTML5 rules
// (the same result as Python's html.unescape).
#include <string>
#include <string_view>

namespace vellomi::subtitles {

// Replaces named, decimal and hexadecimal references. Numeric ones follow the
// HTML5 fix-ups: 0, surrogates and values past U+10FFFF give U+FFFD, 0x80–0x9F
// map through Windows-1252, and control or non-characters are dropped.
std::string decode_html_refs(std::string_view text);

}  // namespace vellomi::subtitles
