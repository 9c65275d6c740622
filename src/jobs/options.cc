/*
 * Turns a JSON record into a job's download options and back. read_options takes the members one
 * at a time, so a bad value costs only its own setting; the first complaint goes to the caller's
 * fault text, if there is one. stored_options writes the options under the same keys, but leaves
 * out the API key and the login choices. login() settles which of three login settings a job uses,
 * and the cookie file checks guard a settings change before it is kept.
 */
#include "jobs/options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <utility>

#include "core/text.h"
#include "core/utf8_path.h"

#include "jobs/command_line.h"
#include "jobs/comment_step.h"
#include "subtitles/names.h"

namespace vellomi::jobs {
namespace {

// Read in both directions by mode_text and mode_of. The texts end up in stored records, so
// changing one makes older records read back as Mode::none.
constexpr std::array<std::pair<Mode, std::string_view>, 5> MODE_TEXTS = {{
    {Mode::video, "video"},
    {Mode::video_subs, "video_subs"},
    {Mode::subs, "subs"},
    {Mode::none, "none"},
    {Mode::audio, "audio"},
}};

// The longest part a request may name: a week.
constexpr double MAX_SECTION_SECONDS = 7 * 24 * 3600.0;

// Matches the exact text only: for a rate of 128, "128k" passes while "128" and "128K" do not.
bool is_audio_rate(std::string const& text) {
  for (int rate : AUDIO_RATES)
    if (text == std::to_string(rate) + "k") return true;
  return false;
}

// Gives a section only when 0 <= start < end <= one week, in seconds. Start 10 with end 10 is
// refused as empty; 0 to 604800 just passes.
std::optional<Section> section_of(Json const& v) {
  if (!v.is_object()) return std::nullopt;
  auto start = v.find("start");
  auto end = v.find("end");
  if (start == v.end() || end == v.end() || !start->is_number() || !end->is_number()) return std::nullopt;
  double const s = start->get<double>(), e = end->get<double>();
  if (!std::isfinite(s) || !std::isfinite(e) || s < 0 || e <= s || e > MAX_SECTION_SECONDS) return std::nullopt;
  return Section{s, e};
}

// The member `key`, or null when absent (or when the record is no object).
Json const* member(Json const& record, char const* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  // A member holding JSON null still gives a pointer, which is why callers that treat null as
  // unset test is_null() themselves.
  return it == record.end() ? nullptr : &*it;
}

// A text member; a number is taken as its digits, as a form field would give it.
void read_text(Json const& record, char const* key, std::string& out) {
  Json const* v = member(record, key);
  if (!v) return;
  if (v->is_string())
    out = v->get<std::string>();
  else if (v->is_number())
    out = v->dump();
  else
    out.clear();
}

// An absent member leaves the flag as it was, but a present one that is no boolean turns it off,
// even if it was on.
void read_flag(Json const& record, char const* key, bool& out) {
  if (Json const* v = member(record, key)) out = v->is_boolean() && v->get<bool>();
}

// Keeps the first complaint only, so the text must come in empty. A null pointer means the caller
// does not want to know.
void refuse(std::string* fault, char const* text) {
  if (fault && fault->empty()) *fault = text;
}

}  // namespace

// Drops fractions and lets minutes run past 60: 65.9 to 3725 gives "1m05s-62m05s".
std::string section_label(Section const& section) {
  auto part = [](double seconds) {
    long long const whole = static_cast<long long>(std::floor(seconds));
    std::string s = std::to_string(whole % 60);
    if (s.size() < 2) s.insert(0, "0");
    return std::to_string(whole / 60) + "m" + s + "s";
  };
  return part(section.start) + "-" + part(section.end);
}

std::string_view mode_text(Mode mode) {
  for (auto const& [m, text] : MODE_TEXTS)
    if (m == mode) return text;
  return "none";
}

std::optional<Mode> mode_of(std::string_view text) {
  for (auto const& [m, t] : MODE_TEXTS)
    if (t == text) return m;
  // Accepted on input only: mode_text never gives it back, since read_options turns it into
  // Mode::none plus want_comments.
  if (text == "comments") return Mode::none;
  return std::nullopt;
}

// Never fails as a whole: a refused member is noted in `fault` and reading goes on, so a caller
// that cares must look at that text.
DownloadOptions read_options(Json const& record, std::string* fault) {
  DownloadOptions o;
  read_text(record, "outdir", o.outdir);
  if (Json const* v = member(record, "mode")) {
    std::optional<Mode> m = v->is_string() ? mode_of(v->get_ref<std::string const&>()) : std::nullopt;
    if (!m) refuse(fault, BAD_MODE_TEXT);
    // An unknown mode fetches no media, as a comments-only job.
    o.mode = m.value_or(Mode::none);
    // Must come before want_comments is read below, so that an explicit flag in the record has the
    // last word.
    if (v->is_string() && *v == "comments") o.want_comments = true;
  }
  read_text(record, "quality", o.quality);
  read_flag(record, "embed_subs", o.embed_subs);
  read_flag(record, "want_comments", o.want_comments);
  read_text(record, "comment_order", o.comment_order);
  if (o.comment_order.empty()) o.comment_order = "top";
  if (Json const* v = member(record, "comment_max")) o.comment_max = comment_limit(*v);
  read_text(record, PLAYLIST_ITEMS_KEY, o.playlist_items);
  if (Json const* v = member(record, ITEMS_TOTAL_KEY); v && v->is_number_integer()) o.items_total = v->get<long long>();
  if (Json const* v = member(record, "rate_limit"); v && !v->is_null()) {
    if (v->is_number_integer() && v->get<long long>() >= 0)
      o.rate_limit = v->get<long long>();
    else
      refuse(fault, BAD_RATE_TEXT);
  }
  // Unlike the rate limit above, a null here is refused, not taken as unset.
  if (Json const* v = member(record, "audio_format")) {
    if (v->is_string() && (*v == "m4a" || *v == "mp3"))
      o.audio_format = v->get<std::string>();
    else
      refuse(fault, BAD_AUDIO_FORMAT_TEXT);
  }
  if (Json const* v = member(record, "audio_quality")) {
    if (v->is_string() && is_audio_rate(v->get<std::string>()))
      o.audio_quality = v->get<std::string>();
    else
      refuse(fault, BAD_AUDIO_QUALITY_TEXT);
  }
  read_flag(record, "embed_meta", o.embed_meta);
  read_flag(record, "comment_csv", o.comment_csv);
  read_flag(record, "comment_html", o.comment_html);
  if (Json const* v = member(record, SUB_LANG_KEY); v && !v->is_null()) {
    // A language reaches yt-dlp only as a plain tag, never as a pattern.
    if (v->is_string() && (v->get_ref<std::string const&>().empty() ||
                           subtitles::is_picked_lang(v->get_ref<std::string const&>())))
      o.sub_lang = v->get<std::string>();
    else
      refuse(fault, BAD_SUB_LANG_TEXT);
  }
  if (Json const* v = member(record, SECTION_KEY); v && !v->is_null()) {
    o.section = section_of(*v);
    if (!o.section) refuse(fault, BAD_SECTION_TEXT);
  }
  read_text(record, "yt_api_key", o.yt_api_key);
  if (Json const* v = member(record, "login_browser"); v && !v->is_null()) {
    // "none" becomes empty here, so login() passes over it. The job's own `cookies` below keeps
    // "none", because there it must switch off the other two.
    if (v->is_string() && is_cookie_choice(v->get_ref<std::string const&>()))
      o.login_browser = v->get<std::string>() == "none" ? "" : v->get<std::string>();
    else
      refuse(fault, BAD_COOKIES_TEXT);
  }
  if (Json const* v = member(record, "cookies_file"); v && !v->is_null()) {
    // Only the type is checked; the file itself is not opened here.
    if (v->is_string())
      o.cookies_file = v->get<std::string>();
    else
      refuse(fault, BAD_COOKIES_FILE_TEXT);
  }
  if (Json const* v = member(record, "cookies"); v && !v->is_null()) {
    if (v->is_string() && is_cookie_choice(v->get_ref<std::string const&>()))
      o.cookies = v->get<std::string>();
    else
      refuse(fault, BAD_COOKIES_TEXT);  // no login rather than one yt-dlp cannot take
  }
  return o;
}

// Several members are written only when set, so a reader must take their absence as unset. A
// "comments" job comes out as mode "none" with want_comments true.
Json stored_options(DownloadOptions const& o) {
  Json j = {
      {"outdir", o.outdir},
      {"mode", mode_text(o.mode)},
      {"quality", o.quality},
      {"embed_subs", o.embed_subs},
      {"want_comments", o.want_comments},
      {"comment_order", o.comment_order},
      {"comment_max", o.comment_max},
  };
  if (!o.playlist_items.empty()) j[PLAYLIST_ITEMS_KEY] = o.playlist_items;
  if (o.items_total) j[ITEMS_TOTAL_KEY] = *o.items_total;
  if (o.rate_limit > 0) j["rate_limit"] = o.rate_limit;
  j["audio_format"] = o.audio_format;
  j["audio_quality"] = o.audio_quality;
  j["embed_meta"] = o.embed_meta;
  if (o.comment_csv) j["comment_csv"] = true;
  if (o.comment_html) j["comment_html"] = true;
  if (!o.sub_lang.empty()) j[SUB_LANG_KEY] = o.sub_lang;
  if (o.section) j[SECTION_KEY] = {{"start", o.section->start}, {"end", o.section->end}};
  return j;
}

// The job's own choice comes first, then the cookie file, then the browser from login_browser.
// With cookies "none" there is no login even if both others are set.
DownloadOptions::Login DownloadOptions::login() const {
  using Kind = Login::Kind;
  if (cookies == "none") return {};
  if (!cookies.empty()) return {Kind::browser, cookies};
  if (!cookies_file.empty()) return {Kind::file, cookies_file};
  if (!login_browser.empty()) return {Kind::browser, login_browser};
  return {};
}

// An empty path passes, as it means no file is chosen. Otherwise the path must be absolute and
// name a regular file within the size cap, with at least one cookie line.
bool is_cookies_file(std::string const& path) {
  if (path.empty()) return true;
  namespace fs = std::filesystem;
  fs::path p = path_from_utf8(path);
  std::error_code ec;
  if (!p.is_absolute() || !fs::is_regular_file(p, ec)) return false;
  auto size = fs::file_size(p, ec);
  if (ec || size > MAX_COOKIES_FILE_BYTES) return false;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    // Without this, a blank line in a file with Windows line ends would hold "\r" and fail the tab
    // count.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "#HttpOnly_" starts a cookie line, not a comment.
    if (line.rfind("#HttpOnly_", 0) == 0) line.erase(0, 10);
    else if (line.empty() || line[0] == '#') continue;
    // Six tabs make the seven fields of a cookie line; a single line with another count rejects
    // the whole file.
    if (std::count(line.begin(), line.end(), '\t') != 6) return false;
    any = true;
  }
  return any;
}

// Returns an empty text when the patch is fine. Absent or null members are not checked, and the
// path is trimmed for the check only; the patch stays as it was.
std::string login_settings_fault(Json const& patch) {
  if (Json const* v = member(patch, "login_browser"); v && !v->is_null())
    if (!v->is_string() || !is_cookie_choice(v->get_ref<std::string const&>())) return BAD_COOKIES_TEXT;
  if (Json const* v = member(patch, "cookies_file"); v && !v->is_null())
    if (!v->is_string() || !is_cookies_file(trim(v->get<std::string>()))) return BAD_COOKIES_FILE_TEXT;
  return "";
}

// Passes no fault text, so refused values go unreported here.
OptionsPtr shared_options(Json const& record) { return std::make_shared<DownloadOptions const>(read_options(record)); }

}  // namespace vellomi::jobs
