#include "jobs/options.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <utility>

#include "core/text.h"
#include "core/utf8_path.h"

#include "jobs/command_line.h"
#include "jobs/comment_step.h"

namespace vellomi::jobs {
namespace {

constexpr std::array<std::pair<Mode, std::string_view>, 4> MODE_TEXTS = {{
    {Mode::video, "video"},
    {Mode::video_subs, "video_subs"},
    {Mode::subs, "subs"},
    {Mode::none, "none"},
}};

// The member `key`, or null when absent (or when the record is no object).
Json const* member(Json const& record, char const* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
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

void read_flag(Json const& record, char const* key, bool& out) {
  if (Json const* v = member(record, key)) out = v->is_boolean() && v->get<bool>();
}

void refuse(std::string* fault, char const* text) {
  if (fault && fault->empty()) *fault = text;
}

}  // namespace

std::string_view mode_text(Mode mode) {
  for (auto const& [m, text] : MODE_TEXTS)
    if (m == mode) return text;
  return "none";
}

std::optional<Mode> mode_of(std::string_view text) {
  for (auto const& [m, t] : MODE_TEXTS)
    if (t == text) return m;
  if (text == "comments") return Mode::none;
  return std::nullopt;
}

DownloadOptions read_options(Json const& record, std::string* fault) {
  DownloadOptions o;
  read_text(record, "outdir", o.outdir);
  if (Json const* v = member(record, "mode")) {
    std::optional<Mode> m = v->is_string() ? mode_of(v->get_ref<std::string const&>()) : std::nullopt;
    if (!m) refuse(fault, BAD_MODE_TEXT);
    // An unknown mode fetches no media, as a comments-only job.
    o.mode = m.value_or(Mode::none);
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
  read_text(record, "yt_api_key", o.yt_api_key);
  if (Json const* v = member(record, "login_browser"); v && !v->is_null()) {
    if (v->is_string() && is_cookie_choice(v->get_ref<std::string const&>()))
      o.login_browser = v->get<std::string>() == "none" ? "" : v->get<std::string>();
    else
      refuse(fault, BAD_COOKIES_TEXT);
  }
  if (Json const* v = member(record, "cookies_file"); v && !v->is_null()) {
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
  return j;
}

DownloadOptions::Login DownloadOptions::login() const {
  using Kind = Login::Kind;
  if (cookies == "none") return {};
  if (!cookies.empty()) return {Kind::browser, cookies};
  if (!cookies_file.empty()) return {Kind::file, cookies_file};
  if (!login_browser.empty()) return {Kind::browser, login_browser};
  return {};
}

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
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "#HttpOnly_" starts a cookie line, not a comment.
    if (line.rfind("#HttpOnly_", 0) == 0) line.erase(0, 10);
    else if (line.empty() || line[0] == '#') continue;
    if (std::count(line.begin(), line.end(), '\t') != 6) return false;
    any = true;
  }
  return any;
}

std::string login_settings_fault(Json const& patch) {
  if (Json const* v = member(patch, "login_browser"); v && !v->is_null())
    if (!v->is_string() || !is_cookie_choice(v->get_ref<std::string const&>())) return BAD_COOKIES_TEXT;
  if (Json const* v = member(patch, "cookies_file"); v && !v->is_null())
    if (!v->is_string() || !is_cookies_file(trim(v->get<std::string>()))) return BAD_COOKIES_FILE_TEXT;
  return "";
}

OptionsPtr shared_options(Json const& record) { return std::make_shared<DownloadOptions const>(read_options(record)); }

}  // namespace vellomi::jobs
