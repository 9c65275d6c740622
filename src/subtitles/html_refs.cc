#include "subtitles/html_refs.h"

#include <algorithm>
#include <cstdint>

#include "core/text.h"

namespace vellomi::subtitles {
namespace {

struct NamedRef {
  std::string_view name;
  std::string_view value;
};
struct NumericFix {
  char32_t from;
  char32_t to;
};

#include "subtitles/html_entities_table.inc"

// Longest name in the table, ";" included; the scan never looks further.
constexpr std::size_t MAX_NAME = 32;

std::string_view const* find_named(std::string_view name) {
  auto it = std::lower_bound(std::begin(NAMED_REFS), std::end(NAMED_REFS), name,
                             [](NamedRef const& ref, std::string_view n) { return ref.name < n; });
  if (it == std::end(NAMED_REFS) || it->name != name) return nullptr;
  return &it->value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Characters that may appear in a reference name (anything but these).
bool ends_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' ||
         c == ';';
}

void append_numeric(std::string& out, std::uint64_t num, bool overflow) {
  if (!overflow) {
    for (auto const& fix : NUMERIC_FIXES) {
      if (fix.from == num) {
        append_utf8(out, fix.to);
        return;
      }
    }
  }
  if (overflow || num > 0x10FFFF || (num >= 0xD800 && num <= 0xDFFF)) {
    append_utf8(out, U'\uFFFD');
    return;
  }
  auto cp = static_cast<char32_t>(num);
  if (std::binary_search(std::begin(DROPPED_CODEPOINTS), std::end(DROPPED_CODEPOINTS), cp)) return;
  append_utf8(out, cp);
}

// A numeric reference at text[i] == '&' followed by '#'. Returns the index
// after it, or i when it is not one.
std::size_t numeric_ref(std::string_view text, std::size_t i, std::string& out) {
  std::size_t j = i + 2;
  bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
  if (hex) ++j;
  std::size_t start = j;
  std::uint64_t num = 0;
  bool overflow = false;
  while (j < text.size() && (hex ? is_hex(text[j]) : is_digit(text[j]))) {
    int d = hex ? hex_value(text[j]) : text[j] - '0';
    if (!overflow) {
      num = num * (hex ? 16 : 10) + d;
      if (num > 0x10FFFF) overflow = true;
    }
    ++j;
  }
  if (j == start) return i;
  if (j < text.size() && text[j] == ';') ++j;
  append_numeric(out, num, overflow);
  return j;
}

// A named reference at text[i] == '&'. Takes the longest name of the table
// that begins the run of name characters (at most 32 of them, ";" counted
// only right after the run), as HTML5 does for names without a semicolon.
std::size_t named_ref(std::string_view text, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  std::size_t chars = 0;
  while (j < text.size() && chars < MAX_NAME && !ends_name(text[j])) {
    unsigned char c = text[j];
    // Step over a whole UTF-8 sequence: the limit counts characters.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    j = std::min(text.size(), j + len);
    ++chars;
  }
  if (chars == 0) return i;
  std::size_t end = j;
  if (end < text.size() && text[end] == ';') ++end;
  std::string_view run = text.substr(i + 1, end - i - 1);
  if (auto const* value = find_named(run)) {
    out += *value;
    return end;
  }
  // Shorter prefixes, longest first, down to two characters. Every name in
  // the table is ASCII, so bytes and characters agree on any hit.
  for (std::size_t len = std::min(run.size() - 1, MAX_NAME); len >= 2; --len) {
    if (auto const* value = find_named(run.substr(0, len))) {
      out += *value;
      return i + 1 + len;
    }
  }
  out += text.substr(i, end - i);
  return end;
}

}  // namespace

std::string decode_html_refs(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, amp - i);
    std::size_t next = amp;
    if (amp + 1 < text.size() && text[amp + 1] == '#')
      next = numeric_ref(text, amp, out);
    else
      next = named_ref(text, amp, out);
    if (next == amp) {
      out += '&';
      next = amp + 1;
    }
    i = next;
  }
  return out;
}

}  // namespace vellomi::subtitles
