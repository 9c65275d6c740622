#include "subtitles/sub_text.h"

#include "platform/file_conventions.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Start and end times, searched anywhere in a time line: the rare line whose
// second time does not follow its arrow directly.
RE2 const& time_pair_re() {
  static RE2 const re(std::string(TIME) + WS + "*-->" + WS + "*" + TIME);
  return re;
}

// The bytes without a BOM as valid UTF-8: a view of `bytes`, or of `holder`
// when invalid bytes had to become U+FFFD.
std::string_view utf8_text(std::string_view bytes, std::string& holder) {
  if (bytes.starts_with(BOM)) bytes.remove_prefix(BOM.size());
  if (is_valid_utf8(bytes)) return bytes;
  holder = utf8_replace_invalid(bytes);
  return holder;
}

// UTF-8 text (BOM dropped, invalid bytes as U+FFFD) with every CR LF and lone
// CR turned into LF.
std::string normalise_text(std::string_view raw) {
  std::string replaced;
  std::string_view const bytes = utf8_text(raw, replaced);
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

// Lines ended by LF, CR LF or a lone CR, one at a time, as views into the
// text; the text after the last line end is the last line, even when empty.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text), lf_(find('\n')), cr_(find('\r')) {}

  bool next(std::string_view& line) {
    if (done_) return false;
    // Each of the two is searched again only once the line start passed it.
    if (lf_ < pos_) lf_ = find('\n');
    if (cr_ < pos_) cr_ = find('\r');
    std::size_t const end = std::min(lf_, cr_);
    line = text_.substr(pos_, end - pos_);
    if (end == text_.size()) {
      done_ = true;
      return true;
    }
    pos_ = end + 1;
    if (end == cr_ && lf_ == pos_ && lf_ < text_.size()) ++pos_;  // CR LF
    return true;
  }

 private:
  std::size_t find(char c) const {
    std::size_t at = text_.find(c, pos_);
    return at == std::string_view::npos ? text_.size() : at;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t lf_, cr_;  // the first LF and CR not before a line start passed; size when none
  bool done_ = false;
};

// Byte length of the white space beyond ASCII at s[i] (a lead byte that
// may begin one), 0 when it is something else.
std::size_t wide_space_len(std::string_view s, std::size_t i) {
  unsigned char const c = s[i];
  std::size_t const len = c == 0xC2 ? 2 : 3;
  if (i + len > s.size()) return 0;
  char32_t cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  return is_space(cp) ? len : 0;
}

// Byte length of the white space character (is_space) at s[i] of valid
// UTF-8, 0 when it is something else.
inline std::size_t space_len(std::string_view s, std::size_t i) {
  unsigned char const c = s[i];
  if (c > ' ' && c < 0x80) return 0;  // most bytes of a caption
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || c >= 0x1C ? 1 : 0;
  // Every other space lies in U+0085–U+3000, whose lead bytes are these.
  if (c != 0xC2 && (c < 0xE1 || c > 0xE3)) return 0;
  return wide_space_len(s, i);
}

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t const n = space_len(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

// The text without white space at either end (as trim, without a copy).
std::string_view strip_space(std::string_view s) {
  s.remove_prefix(skip_space(s, 0));
  while (!s.empty()) {
    std::size_t last = s.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
    if (space_len(s, last) != s.size() - last) break;
    s.remove_suffix(s.size() - last);
  }
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more ASCII digits, as a number without leading zeros ("0" for zero).
std::optional<std::string_view> digits_of(std::string_view text) {
  std::string_view const t = strip_space(text);
  if (t.empty() || !std::all_of(t.begin(), t.end(), is_digit)) return std::nullopt;
  std::size_t nz = t.find_first_not_of('0');
  return nz == std::string_view::npos ? std::string_view("0") : t.substr(nz);
}

// Adds one to a decimal number held as digits: cue numbers may be of any
// length, so they are never squeezed into an integer type.
void increment(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

bool blank(std::string_view line) { return strip_space(line).empty(); }

struct Stamp {
  std::string_view hours, minutes, seconds, fraction;
};

// A time at s[i] ("H:MM:SS,f": hours and fraction of one to three digits, a
// comma or a dot), the fraction taking as many digits as it can: the index
// after it, or npos.
std::size_t read_stamp(std::string_view s, std::size_t i, Stamp& t) {
  auto digits = [&](std::size_t at, std::size_t most) {
    std::size_t n = 0;
    while (n < most && at + n < s.size() && is_digit(s[at + n])) ++n;
    return n;
  };
  auto field = [&](std::size_t min, std::size_t most, std::string_view& into) {
    std::size_t const n = digits(i, most);
    if (n < min) return false;
    into = s.substr(i, n);
    i += n;
    return true;
  };
  auto sep = [&](std::string_view allowed) {
    if (i >= s.size() || allowed.find(s[i]) == std::string_view::npos) return false;
    ++i;
    return true;
  };
  if (field(1, 3, t.hours) && sep(":") && field(2, 2, t.minutes) && sep(":") &&
      field(2, 2, t.seconds) && sep(",.") && field(1, 3, t.fraction))
    return i;
  return std::string_view::npos;
}

struct Times {
  std::optional<double> start, stop;
};

double secs_of(Stamp const& t) { return secs(t.hours, t.minutes, t.seconds, t.fraction); }

// A cue's time line: white space, a time, white space and "-->" at the start
// of the line. Its times are the first pair in the line; when the end time
// follows the arrow, that pair starts at the line's first time, since no
// earlier byte can begin one.
std::optional<Times> read_time_line(std::string_view line) {
  Stamp first, second;
  std::size_t i = read_stamp(line, skip_space(line, 0), first);
  if (i == std::string_view::npos) return std::nullopt;
  i = skip_space(line, i);
  if (line.substr(i, 3) != "-->") return std::nullopt;
  if (read_stamp(line, skip_space(line, i + 3), second) != std::string_view::npos)
    return Times{secs_of(first), secs_of(second)};
  re2::StringPiece c[8];
  if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), time_pair_re(), &c[0], &c[1],
                         &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]))
    return Times{};
  auto sv = [&](int k) { return std::string_view(c[k].data(), c[k].size()); };
  return Times{secs(sv(0), sv(1), sv(2), sv(3)), secs(sv(4), sv(5), sv(6), sv(7))};
}

// Runs of Unicode white space in valid UTF-8 become one space in `out`; both
// ends are trimmed.
void squeeze_space(std::string_view text, std::string& out) {
  out.clear();
  bool pending = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t const n = space_len(text, i);
    if (n != 0) {
      pending = true;
      i += n;
      continue;
    }
    std::size_t word = i + 1;
    while (word < text.size() && space_len(text, word) == 0) ++word;
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out.append(text.substr(i, word - i));
    i = word;
  }
}

// Removes caption markup into `out`: from "<" to the next ">", and from "{"
// and a backslash to the next "}". A scan instead of a regular expression,
// since it runs on every caption line.
void strip_markup(std::string_view line, std::string& out) {
  out.clear();
  std::size_t kept = 0;  // start of the text not yet copied
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t close = std::string_view::npos;
    if (line[i] == '<')
      close = line.find('>', i + 1);
    else if (line[i] == '{' && i + 1 < line.size() && line[i + 1] == '\\')
      close = line.find('}', i + 2);
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    out.append(line.substr(kept, i - kept));
    i = kept = close + 1;
  }
  out.append(line.substr(kept));
}

// A caption line as text, into `out`: markup removed first, then references
// decoded, so "&lt;b&gt;" stays text. `scratch` is reused between lines.
void clean_line(std::string_view line, std::string& out, std::string& scratch) {
  strip_markup(line, scratch);
  std::string_view text = scratch;
  std::string decoded;
  if (text.find('&') != std::string_view::npos) {
    decoded = decode_html_refs(text);
    text = decoded;
  }
  squeeze_space(text, out);
}

bool ends_sentence(std::string_view line) {
  return std::any_of(std::begin(SENT_ENDS), std::end(SENT_ENDS),
                     [&](std::string_view end) { return line.ends_with(end); });
}

// Paragraph text built a line at a time, straight into the result.
class Paragraphs {
 public:
  void add(std::string_view line) {
    if (line.empty()) {
      open_ = false;
      return;
    }
    if (open_) {
      text_ += ' ';
      ++length_;
    } else {
      if (!text_.empty()) text_ += "\n\n";
      open_ = true;
      length_ = 0;
    }
    text_ += line;
    length_ += cp_length(line);
    if (length_ >= PARA_MAX && ends_sentence(line)) open_ = false;
  }
  void end_paragraph() { open_ = false; }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool open_ = false;
  std::size_t length_ = 0;  // code points of the open paragraph
};

// The running text of the cues, a cue at a time, in their order.
class CueText {
 public:
  // `number` is the sequence number of the first cue.
  explicit CueText(std::string number) : number_(std::move(number)) {}

  // A cue: its times and the lines after its time line, up to the next one.
  void add(Times const& cue, std::vector<std::string_view> const& body, bool final_cue) {
    increment(number_);  // now the number of the cue after this one
    std::size_t end = body.size();
    while (end > 0 && blank(body[end - 1])) --end;
    // The next cue's sequence number sits at the end of this body; only the
    // expected number is taken as one, anything else is caption text.
    if (!final_cue && end > 0) {
      auto n = digits_of(body[end - 1]);
      if (n && *n == number_) --end;
    }
    bool pause = prev_end_ && cue.start && *cue.start - *prev_end_ >= PARA_GAP;
    for (std::size_t i = 0; i < end; ++i) {
      clean_line(body[i], line_, scratch_);
      if (line_.empty() || line_ == last_) continue;
      // A rolling caption grew by a word: the longer line replaces it.
      if (!last_.empty() && line_.starts_with(last_)) {
        last_.swap(line_);
        continue;
      }
      if (!last_.empty() && last_.ends_with(line_)) continue;
      if (!last_.empty()) {
        text_.add(last_);
        if (pause) text_.end_paragraph();
      }
      pause = false;
      last_.swap(line_);
    }
    if (cue.stop) prev_end_ = cue.stop;
  }

  std::string take() {
    text_.add(last_);
    return text_.take();
  }

 private:
  std::string number_;  // the sequence number of the cue the next add is for
  Paragraphs text_;
  std::string last_;  // the line taken last, still open to growth; empty: none yet
  std::string line_, scratch_;
  std::optional<double> prev_end_;
};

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
  Paragraphs text;
  for (auto const& line : lines) text.add(line);
  return text.take();
}

std::string srt_bytes_to_text(std::string_view raw) {
  std::string replaced;
  std::string_view const bytes = utf8_text(raw, replaced);

  std::optional<CueText> text;  // from the first time line on
  std::optional<std::string_view> before;  // the line before the first time line
  Times cue;
  std::vector<std::string_view> body;
  Lines lines(bytes);
  std::string_view line;
  while (lines.next(line)) {
    auto times = read_time_line(line);
    if (!times) {
      if (text)
        body.push_back(line);
      else
        before = line;
      continue;
    }
    if (text) {
      text->add(cue, body, false);
    } else {
      auto n = before ? digits_of(*before) : std::nullopt;
      text.emplace(n ? std::string(*n) : "1");
    }
    cue = *times;
    body.clear();
  }
  if (!text) return "";
  text->add(cue, body, true);
  return text->take();
}

std::string srt_to_text(fs::path const& path) {
  auto bytes = settings::read_file_bytes(path);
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
    if (auto bytes = settings::read_file_bytes(p)) return normalise_text(*bytes);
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
