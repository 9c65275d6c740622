/*
 * Checks, repairs, converts, trims and shortens UTF-8 held as bytes, next to plain byte-wise
 * helpers for splitting, joining and encoding. utf8_step is the shared core: validation, repair,
 * conversion and trimming advance by the length it returns, and the replacing functions step over
 * the bad length when it returns 0. Counting and capping do without it and tell characters apart
 * by their lead bytes alone, so their results are exact for valid text. Nothing is kept between
 * calls.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vellomi {
namespace {

// Length of the well-formed sequence starting at i, or 0 with `bad` set to the
// length of the maximal invalid subpart (Unicode's "maximal subpart" rule).
std::size_t utf8_step(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2; they fall
  // to the last branch with stray continuation bytes and F5 to FF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    // The second byte's range is narrowed here: below A0 after E0 the form would be overlong, and
    // above 9F after ED it would be a surrogate (U+D800 to U+DFFF).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    // The same for four bytes: F0 needs 90 or more to reach U+10000, and F4 at most 8F to stay
    // within U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      // The offending byte is not counted, as it may start a character of its own: in E2 82 41 the
      // bad part is two bytes and 'A' is read next.
      bad = k;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro sign.
    cp = (cp << 6) | (t & 0x3F);
  }
  return need + 1;
}

constexpr char32_t REPLACEMENT = 0xFFFD;

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Text comes in ASCII runs (subtitle files are megabytes of them): eight
    // bytes at a time while they last.
    std::uint64_t word;
    while (i + 8 <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, 8);
      // A set high bit in any of the eight bytes ends the run, whatever the machine's byte order.
      // The step below then takes one character before words are tried again.
      if (word & 0x8080808080808080u) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    char32_t cp;
    std::size_t bad;
    std::size_t n = utf8_step(bytes, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Expects a Unicode scalar value: surrogates and numbers above U+10FFFF are not checked for.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_replace_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = utf8_step(bytes, i, cp, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      append_utf8(out, REPLACEMENT);
      // At least 1 whenever the step returns 0, so the loop always moves on.
      i += bad;
    }
  }
  return out;
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = utf8_step(utf8, i, cp, bad);
    if (n) {
      out += cp;
      i += n;
    } else {
      out += REPLACEMENT;
      i += bad;
    }
  }
  return out;
}

std::string from_u32(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::size_t cp_length(std::string_view utf8) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx; counting the others counts characters.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Byte length of the white space at the front (or back) of valid UTF-8.
std::size_t leading_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = utf8_step(s, i, cp, bad);
    // An invalid byte ends the run like a visible character, so trimming never removes it.
    if (!n || !is_space(cp)) break;
    i += n;
  }
  return i;
}

std::size_t trailing_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Walks back from the last byte to a lead byte, four bytes at most: for U+3000 (E3 80 80) it
    // goes two back to E3.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    std::size_t bad;
    std::size_t n = utf8_step(s, start, cp, bad);
    // The sequence must end exactly at `end`: for a space followed by a stray 80 the step gives 1
    // where 2 bytes were walked, and both stay.
    if (n != end - start || !is_space(cp)) break;
    end = start;
  }
  return s.size() - end;
}

}  // namespace

std::string trim_left(std::string_view text) { return std::string(text.substr(leading_space(text))); }

std::string trim_right(std::string_view text) {
  return std::string(text.substr(0, text.size() - trailing_space(text)));
}

std::string trim(std::string_view text) {
  std::size_t a = leading_space(text);
  std::string_view rest = text.substr(a);
  // Measured on what the left trim kept, so that text of nothing but spaces is not counted from
  // both ends.
  return std::string(rest.substr(0, rest.size() - trailing_space(rest)));
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::vector<std::string> split(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    // An empty separator would match without advancing, so the text comes back as one part. Empty
    // parts are kept: "a,,b" gives three, and "" gives one.
    std::size_t at = sep.empty() ? std::string_view::npos : text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string join(std::vector<std::string> const& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(from, start);
    // Matches are looked for in the original text only, so a replacement containing `from` is not
    // replaced again. An empty `from` leaves the text as it is.
    if (at == std::string_view::npos || from.empty()) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

namespace {
constexpr std::string_view ELLIPSIS = "\u2026";

// `at` must be below the size, as that byte is read first.
std::size_t char_start_at_or_before(std::string_view utf8, std::size_t at) {
  while (at > 0 && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) --at;
  return at;
}
}  // namespace

std::string cap_bytes(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return std::string(utf8);
  if (max_bytes < ELLIPSIS.size()) return "";
  // Room for the three-byte mark comes off first, then the cut moves back to a character's start:
  // three Hangul syllables (9 bytes) capped at 8 give position 5, moved back to 3, so one syllable
  // and the mark, 6 bytes.
  std::size_t end = char_start_at_or_before(utf8, max_bytes - ELLIPSIS.size());
  return std::string(utf8.substr(0, end)) + std::string(ELLIPSIS);
}

std::string cap_chars(std::string_view utf8, std::size_t max_chars) {
  if (max_chars == 0) return "";
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    // The character that reaches the limit gives way to the mark if more follows: "abcd" capped at
    // 3 becomes "ab…", while "abc" returns whole.
    if (++count == max_chars) {
      // Room for the mark: the text goes on past this character.
      std::size_t next = i + 1;
      while (next < utf8.size() && (static_cast<unsigned char>(utf8[next]) & 0xC0) == 0x80) ++next;
      if (next >= utf8.size()) return std::string(utf8);
      return std::string(utf8.substr(0, i)) + std::string(ELLIPSIS);
    }
  }
  return std::string(utf8);
}

std::string first_line(std::string_view text) {
  auto nl = text.find('\n');
  // Trimming also drops the '\r' of a CRLF line end.
  return trim(nl == std::string_view::npos ? text : text.substr(0, nl));
}

std::string to_hex(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

std::string percent_encode(std::string_view text, PercentStyle style) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    // For "a b/c" the query style gives "a%20b/c" and the form style "a+b%2Fc".
    if (unreserved || (style == PercentStyle::query && c == '/')) {
      out += static_cast<char>(c);
    } else if (style == PercentStyle::form && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::vector<unsigned long long> version_numbers(std::string_view v) {
  std::vector<unsigned long long> out;
  std::size_t i = 0;
  while (i < v.size()) {
    // Whatever is not a digit only separates numbers: "v1.20-rc3" gives 1, 20 and 3, and text
    // without digits an empty list.
    if (v[i] < '0' || v[i] > '9') {
      ++i;
      continue;
    }
    unsigned long long n = 0;
    std::size_t digits = 0;
    // Digits after the eighteenth are passed over without being added, so n stays below 10^18 and
    // cannot overflow, and a long run still yields one number.
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++digits)
      if (digits < 18) n = n * 10 + static_cast<unsigned long long>(v[i] - '0');
    out.push_back(n);
  }
  return out;
}

}  // namespace vellomi
