#include "subtitles/sub_text.h"

#include "platform/file_conventions.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/files.h"
#include "settings/files.h"
#include "subtitles/html_refs.h"
#include "subtitles/names.h"

namespace vellomi::subtitles {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// White space in the Unicode sense; RE2's \s alone is ASCII only.
constexpr char WS[] =
    "[\\t\\n\\x0b\\f\\r\\x1c-\\x1f \\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
    "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}]";
constexpr char TIME[] = "([0-9]{1,3}):([0-9]{2}):([0-9]{2})[,.]([0-9]{1,3})";

// A cue's time line, matched at the start of a line.
RE2 const& time_line_re() {
  static RE2 const re(std::string("^") + WS + "*[0-9]{1,3}:[0-9]{2}:[0-9]{2}[,.][0-9]{1,3}" + WS +
                      "*-->");
  return re;
}
// Start and end times, searched anywhere in a time line.
RE2 const& time_pair_re() {
  static RE2 const re(std::string(TIME) + WS + "*-->" + WS + "*" + TIME);
  return re;
}
RE2 const& sent_end_re() {
  static RE2 const re(SENT_END);
  return re;
}

// Well-formed UTF-8 (as is_valid_utf8), with a quick path over ASCII runs:
// subtitle files are megabytes and almost always valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  std::size_t const n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    unsigned char c1 = s[i + 1];
    if (c1 < lo || c1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// UTF-8 text (BOM dropped, invalid bytes as U+FFFD) with every CR LF and lone
// CR turned into LF.
std::string normalise_text(std::string_view bytes) {
  if (bytes.substr(0, BOM.size()) == BOM) bytes.remove_prefix(BOM.size());
  std::string replaced;
  if (!valid_utf8(bytes)) {
    replaced = utf8_replace_invalid(bytes);
    bytes = replaced;
  }
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t cr = bytes.find('\r', i);
    if (cr == std::string_view::npos) cr = bytes.size();
    out.append(bytes.substr(i, cr - i));
    if (cr == bytes.size()) break;
    out += '\n';
    i = cr + 1;
    if (i < bytes.size() && bytes[i] == '\n') ++i;
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// One or more ASCII digits, as a number without leading zeros ("0" for zero).
std::optional<std::string> digits_of(std::string_view text) {
  std::string t = trim(text);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::size_t nz = t.find_first_not_of('0');
  return nz == std::string::npos ? std::string("0") : t.substr(nz);
}

// A decimal number plus a small one, both as digits: cue numbers may be of
// any length, so they are never squeezed into an integer type.
std::string add_decimal(std::string digits, std::uint64_t n) {
  std::ptrdiff_t i = static_cast<std::ptrdiff_t>(digits.size()) - 1;
  while (n > 0) {
    if (i < 0) {
      digits.insert(digits.begin(), '0');
      i = 0;
    }
    std::uint64_t sum = static_cast<std::uint64_t>(digits[i] - '0') + n;
    digits[i] = static_cast<char>('0' + sum % 10);
    n = sum / 10;
    --i;
  }
  return digits;
}

bool blank(std::string_view line) {
  if (line.find_first_not_of(' ') == std::string_view::npos) return true;
  return trim(line).empty();
}

// Runs of Unicode white space become one space; both ends are trimmed.
std::string squeeze_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char const c = text[i];
    std::size_t len = 1;
    bool space;
    if (c < 0x80) {
      space = c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    } else {
      len = std::min<std::size_t>(c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4, text.size() - i);
      char32_t cp = c & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
      space = is_space(cp);
    }
    if (space) {
      pending = true;
    } else {
      if (pending && !out.empty()) out += ' ';
      pending = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Removes caption markup: from "<" to the next ">", and from "{"
// and a backslash to the next "}". A scan instead of a regular expression,
// since it runs on every caption line.
std::string strip_markup(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t close = std::string_view::npos;
    if (line[i] == '<')
      close = line.find('>', i + 1);
    else if (line[i] == '{' && i + 1 < line.size() && line[i + 1] == '\\')
      close = line.find('}', i + 2);
    if (close != std::string_view::npos) {
      i = close + 1;
      continue;
    }
    out += line[i++];
  }
  return out;
}

// Markup removed first, then references decoded, so "&lt;b&gt;" stays text.
std::string clean_line(std::string_view line) {
  std::string s = strip_markup(line);
  if (s.find('&') != std::string::npos) s = decode_html_refs(s);
  return squeeze_space(s);
}

std::optional<std::string> read_bytes(fs::path const& path) {
  try {
    return settings::read_file_bytes(path);
  } catch (...) {
    return std::nullopt;
  }
}

bool is_file(fs::path const& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

double secs(std::string_view hours, std::string_view minutes, std::string_view seconds,
             std::string_view fraction) {
  auto number = [](std::string_view d) {
    long long n = 0;
    for (char c : d) n = n * 10 + (c - '0');
    return n;
  };
  std::string ms(fraction.substr(0, 3));
  ms.resize(3, '0');
  long long whole = number(hours) * 3600 + number(minutes) * 60 + number(seconds);
  return static_cast<double>(whole) + static_cast<double>(number(ms)) / 1000.0;
}

std::string flow(std::vector<std::string> const& lines) {
  std::vector<std::string> paragraphs;
  std::string current;
  std::size_t current_len = 0;
  auto close = [&] {
    paragraphs.push_back(std::move(current));
    current.clear();
    current_len = 0;
  };
  for (auto const& line : lines) {
    if (line.empty()) {
      if (!current.empty()) close();
      continue;
    }
    if (!current.empty()) {
      current += ' ';
      ++current_len;
    }
    current += line;
    current_len += cp_length(line);
    if (current_len >= PARA_MAX && RE2::PartialMatch(current, sent_end_re())) close();
  }
  if (!current.empty()) close();
  return join(paragraphs, "\n\n");
}

std::string srt_bytes_to_text(std::string_view bytes) {
  std::string const text = normalise_text(bytes);
  std::vector<std::string_view> const lines = split_lines(text);

  std::vector<std::size_t> times;
  for (std::size_t i = 0; i < lines.size(); ++i)
    // Only a line holding the arrow can be a time line; most are not.
    if (lines[i].find("-->") != std::string_view::npos &&
        RE2::PartialMatch(re2::StringPiece(lines[i].data(), lines[i].size()), time_line_re()))
      times.push_back(i);
  if (times.empty()) return "";

  std::string base = "1";
  if (times[0] > 0)
    if (auto n = digits_of(lines[times[0] - 1])) base = *n;

  std::vector<std::string> out;
  std::string last;  // empty: no line taken yet
  std::optional<double> prev_end;
  for (std::size_t k = 0; k < times.size(); ++k) {
    std::size_t const p = times[k];
    bool const final_cue = k + 1 == times.size();
    std::size_t begin = p + 1;
    std::size_t end = final_cue ? lines.size() : times[k + 1];
    while (end > begin && blank(lines[end - 1])) --end;
    // The next cue's sequence number sits at the end of this body; only the
    // expected number is taken as one, anything else is caption text.
    if (!final_cue && end > begin) {
      auto n = digits_of(lines[end - 1]);
      if (n && *n == add_decimal(base, k + 1)) --end;
    }

    std::optional<double> start, stop;
    re2::StringPiece c[8];
    if (RE2::PartialMatch(re2::StringPiece(lines[p].data(), lines[p].size()), time_pair_re(), &c[0],
                          &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
      auto sv = [&](int i) { return std::string_view(c[i].data(), c[i].size()); };
      start = secs(sv(0), sv(1), sv(2), sv(3));
      stop = secs(sv(4), sv(5), sv(6), sv(7));
    }
    bool pause = prev_end && start && *start - *prev_end >= PARA_GAP;

    for (std::size_t i = begin; i < end; ++i) {
      std::string line = clean_line(lines[i]);
      if (line.empty() || line == last) continue;
      if (!last.empty() && line.starts_with(last)) {
        // A rolling caption grew by a word: the longer line replaces it.
        out.back() = line;
        last = std::move(line);
        continue;
      }
      if (!last.empty() && last.ends_with(line)) continue;
      if (pause && !out.empty() && !out.back().empty()) out.emplace_back();
      pause = false;
      out.push_back(line);
      last = std::move(line);
    }
    if (stop) prev_end = stop;
  }
  return flow(out);
}

std::string srt_to_text(fs::path const& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return "";
  return srt_bytes_to_text(*bytes);
}

fs::path sub_text_path(fs::path const& srt) {
  std::string stem = path_to_utf8(srt.stem());
  std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0 && is_lang_tag(std::string_view(stem).substr(dot + 1)))
    stem.resize(dot);
  return srt.parent_path() / path_from_utf8(stem + ".txt");
}

std::optional<fs::path> write_sub_text(fs::path const& srt, fs::path const& work_dir) {
  if (!is_file(srt)) return std::nullopt;
  std::string text = srt_to_text(srt);
  if (text.empty()) return std::nullopt;
  fs::path target = sub_text_path(srt);
  std::string bytes(BOM);
  std::string_view const eol = platform::text_line_end();
  bytes += eol == "\n" ? text : replace_all(text, "\n", std::string(eol));
  try {
    if (work_dir.empty()) {
      settings::write_file_atomic(target, bytes);
      return target;
    }
    fs::path made = work_dir / target.filename();
    std::error_code ec;
    fs::remove(made, ec);
    platform::write_new_file_durably(made, bytes);
    if (settings::place_file(made, target)) return target;
    fs::remove(made, ec);
  } catch (...) {
  }
  return std::nullopt;
}

std::vector<fs::path> make_text(std::vector<std::string> const& files, fs::path const& work_dir) {
  std::vector<fs::path> written;
  for (auto const& path : files) {
    if (lower_ext(path_from_utf8(path)) != ".srt") continue;
    if (auto text_path = write_sub_text(path_from_utf8(path), work_dir)) written.push_back(std::move(*text_path));
  }
  return written;
}

std::string sub_text(std::vector<std::string> const& files) {
  for (auto const& path : files) {
    fs::path const p = path_from_utf8(path);
    if (lower_ext(p) != ".txt" || path_to_utf8(p.stem()).ends_with(" - 댓글") || !is_file(p))
      continue;
    if (auto bytes = read_bytes(p)) return normalise_text(*bytes);
  }
  for (auto const& path : files) {
    fs::path const p = path_from_utf8(path);
    if (lower_ext(p) != ".srt") continue;
    std::string text = srt_to_text(p);
    if (!text.empty()) return text;
  }
  return "";
}

}  // namespace vellomi::subtitles
