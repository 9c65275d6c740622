#pragma once
// UTF-8 and white-space helpers. Lengths and white space are in the Unicode
// sense throughout, because user text (titles, folder names, subtitles) is
// Korean as often as not.
#include <string>
#include <string_view>
#include <vector>

namespace vellomi {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, putting U+FFFD for each maximal invalid subpart.
std::string utf8_replace_invalid(std::string_view bytes);

// Code points of valid UTF-8 (invalid bytes come out as U+FFFD).
std::u32string to_u32(std::string_view utf8);
std::string from_u32(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);
// Number of code points.
std::size_t cp_length(std::string_view utf8);

// Outside text held to a size: cut between characters, "…" marking the cut
// (within `max_bytes` bytes or `max_chars` code points, the mark included).
std::string cap_bytes(std::string_view utf8, std::size_t max_bytes);
std::string cap_chars(std::string_view utf8, std::size_t max_chars);

// Unicode white space as str.isspace() knows it (U+00A0 and U+3000 included).
bool is_space(char32_t cp);
// Removes Unicode white space at both ends (or one end).
std::string trim(std::string_view text);
std::string trim_left(std::string_view text);
std::string trim_right(std::string_view text);

std::string lower_ascii(std::string_view text);
bool contains(std::string_view text, std::string_view part);
// Splits at every occurrence of sep (an empty text gives one empty part).
std::vector<std::string> split(std::string_view text, std::string_view sep);
std::string join(std::vector<std::string> const& parts, std::string_view sep);
// Replaces every occurrence of from (non-empty) with to.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The first line of a text (up to the first "\n"), trimmed.
std::string first_line(std::string_view text);

// The runs of decimal digits in a version text, as numbers, for ordering
// versions ("2025.11.12" < "2026.1.2"); a run is cut at 18 digits.
std::vector<unsigned long long> version_numbers(std::string_view text);

// Two lower-case hex digits per byte.
std::string to_hex(std::string_view bytes);

// Which characters percent_encode keeps besides the unreserved ones
// (A-Z a-z 0-9 - . _ ~); every other byte becomes %XX in upper case.
enum class PercentStyle {
  segment,  // one path segment: nothing else kept, so "/" and ".." cannot reach another path
  query,    // a query value: "/" kept as well
  form,     // application/x-www-form-urlencoded as browsers write it: a space becomes "+"
};
std::string percent_encode(std::string_view text, PercentStyle style = PercentStyle::segment);

}  // namespace vellomi
