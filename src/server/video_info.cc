#include "server/video_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "jobs/command_line.h"
#include "jobs/explain.h"
#include "platform/process.h"
#include "settings/notices.h"
#include "subtitles/names.h"
#include "tools/child.h"
#include "tools/find_tool.h"

namespace vellomi::server {
namespace {

constexpr char NO_ENGINE[] = "엔진(yt-dlp)이 없습니다. 위쪽 [필요한 도구 준비하기]를 눌러 준비해 주세요.";
constexpr char LIVE[] = "라이브 방송(또는 예정된 프리미어)입니다. 방송이 끝난 뒤 받아 주세요.";
constexpr char NO_START[] = "엔진(yt-dlp)을 실행하지 못했습니다. 프로그램을 다시 설치해 주세요.";
constexpr char NO_INFO[] = "정보를 가져오지 못했습니다.";
constexpr char EMPTY_URL[] = "주소가 비어 있습니다.";
constexpr std::size_t ERR_TAIL = 400;

// The Korean sentence as `error`, the raw text behind it as `detail`, as a
// job of the same address says them.
Json failure(std::string const& text) {
  auto const parts = settings::split_notice(text);
  return Json{{"ok", false}, {"error", parts.head}, {"detail", parts.detail}};
}

Json const* member(Json const& obj, char const* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// The first of these members that is a text and not empty, else fallback.
std::string first_text(Json const& obj, std::initializer_list<char const*> keys,
                       std::string const& fallback = "") {
  for (auto key : keys) {
    auto v = member(obj, key);
    if (v && v->is_string() && !v->get_ref<std::string const&>().empty()) return v->get<std::string>();
  }
  return fallback;
}

double number_of(Json const& obj, char const* key) {
  auto v = member(obj, key);
  if (!v || !v->is_number()) return 0;
  double d = v->get<double>();
  return std::isfinite(d) ? d : 0;
}

// Whole seconds stay integers in the reply; fractions are kept.
Json seconds_json(double s) {
  if (s == std::floor(s) && std::fabs(s) < 9e15) return static_cast<long long>(s);
  return s;
}

// An entry and its place in yt-dlp's list (from 1, null entries counted), the
// number --playlist-items takes.
struct Entry {
  Json const* doc;
  std::size_t index;
};

Json playlist_reply(Json const& doc, std::vector<Entry> const& entries) {
  double total = 0;
  Json listed = Json::array();
  for (auto const& e : entries) {
    double const seconds = number_of(*e.doc, "duration");
    total += seconds;
    listed.push_back(
        {{"index", e.index}, {"title", first_text(*e.doc, {"title"})}, {"duration", seconds_json(seconds)}});
  }

  Json const* list = member(doc, "thumbnails");
  if ((!list || !list->is_array() || list->empty()) && !entries.empty())
    list = member(*entries.front().doc, "thumbnails");
  std::string thumb;
  if (list && list->is_array() && !list->empty()) thumb = first_text(list->back(), {"url"});
  if (thumb.empty() && !entries.empty()) thumb = first_text(*entries.front().doc, {"thumbnail"});

  return Json{{"ok", true},
              {"kind", "playlist"},
              {"title", first_text(doc, {"title"}, "재생목록")},
              {"uploader", first_text(doc, {"uploader", "channel"})},
              {"count", entries.size()},
              {"duration", seconds_json(total)},
              {"thumbnail", thumb},
              {"heights", Json::array()},
              {"entries", std::move(listed)}};
}

// The most languages and chapters a reply lists, and the longest name or
// chapter title it keeps: outside text, capped.
constexpr std::size_t MAX_LISTED = 400;
constexpr std::size_t MAX_NAME_CHARS = 120;

std::string capped(std::string const& text) {
  std::u32string t = to_u32(text);
  if (t.size() <= MAX_NAME_CHARS) return text;
  return from_u32(t.substr(0, MAX_NAME_CHARS));
}

// The video's subtitle languages, its own first, then the automatic ones
// (each language once, own before automatic). Only tags the download could
// take are listed; a name is the one yt-dlp gives, else the tag.
Json subtitle_list(Json const& doc) {
  Json out = Json::array();
  std::set<std::string> seen;
  for (auto const& [key, is_auto] : {std::pair{"subtitles", false}, std::pair{"automatic_captions", true}}) {
    auto map = member(doc, key);
    if (!map || !map->is_object()) continue;
    for (auto const& [lang, tracks] : map->items()) {
      if (out.size() >= MAX_LISTED) return out;
      // yt-dlp lists the live chat replay among the subtitles; it is none.
      if (lang == "live_chat" || !subtitles::is_picked_lang(lang) || !seen.insert(lang).second) continue;
      std::string name;
      if (tracks.is_array())
        for (auto const& t : tracks)
          if (name.empty()) name = first_text(t, {"name"});
      out.push_back({{"lang", lang}, {"name", capped(name.empty() ? lang : name)}, {"auto", is_auto}});
    }
  }
  return out;
}

// {start, end, title} of each chapter with a start, in the video's order.
Json chapter_list(Json const& doc) {
  Json out = Json::array();
  auto list = member(doc, "chapters");
  if (!list || !list->is_array()) return out;
  for (auto const& c : *list) {
    if (out.size() >= MAX_LISTED) break;
    auto start = member(c, "start_time");
    if (!start || !start->is_number()) continue;
    out.push_back({{"start", seconds_json(number_of(c, "start_time"))},
                   {"end", seconds_json(number_of(c, "end_time"))},
                   {"title", capped(first_text(c, {"title"}))}});
  }
  return out;
}

Json video_reply(Json const& doc) {
  std::set<long long, std::greater<>> heights;
  if (auto formats = member(doc, "formats"); formats && formats->is_array()) {
    for (auto const& f : *formats) {
      auto h = member(f, "height");
      auto vcodec = member(f, "vcodec");
      if (!h || !h->is_number() || !vcodec) continue;
      if (vcodec->is_string() && vcodec->get_ref<std::string const&>() == "none") continue;
      double d = h->get<double>();
      if (!std::isfinite(d) || d == 0) continue;
      heights.insert(static_cast<long long>(d));
    }
  }
  Json reply{{"ok", true},
             {"kind", "video"},
             {"title", first_text(doc, {"title"})},
             {"uploader", first_text(doc, {"uploader", "channel"})},
             {"count", 1},
             {"duration", seconds_json(number_of(doc, "duration"))},
             {"thumbnail", first_text(doc, {"thumbnail"})},
             {"heights", Json(std::vector<long long>(heights.begin(), heights.end()))},
             {"subtitles", subtitle_list(doc)}};
  if (Json chapters = chapter_list(doc); !chapters.empty()) reply["chapters"] = std::move(chapters);
  return reply;
}

bool is_live(Json const& doc) {
  auto live = member(doc, "is_live");
  if (live && live->is_boolean() && live->get<bool>()) return true;
  std::string status = first_text(doc, {"live_status"});
  return status == "is_live" || status == "is_upcoming";
}

// The lines of standard error that name an error, else its last characters.
std::string error_message(std::string const& err) {
  std::vector<std::string> lines;
  for (auto line : split(err, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (contains(line, "ERROR")) lines.push_back(line);
  }
  if (!lines.empty()) return trim(join(lines, "\n"));
  std::u32string all = to_u32(err);
  if (all.size() > ERR_TAIL) all.erase(0, all.size() - ERR_TAIL);
  return trim(from_u32(all));
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

}  // namespace

Json info_from_document(Json const& doc) {
  std::vector<Entry> entries;
  if (auto list = member(doc, "entries"); list && list->is_array())
    for (std::size_t i = 0; i < list->size(); ++i)
      if (!(*list)[i].is_null()) entries.push_back({&(*list)[i], i + 1});
  // A playlist is never refused as live: its entries are looked at one by one later.
  if (first_text(doc, {"_type"}) == "playlist" || !entries.empty()) return playlist_reply(doc, entries);
  if (is_live(doc)) return failure(LIVE);
  return video_reply(doc);
}

Json info_from_output(std::string const& out, std::string const& err) {
  auto brace = out.find('{');
  if (brace != std::string::npos) {
    auto doc = try_read_json(std::string_view(out).substr(brace));
    if (doc && doc->is_object()) return info_from_document(*doc);
  }
  std::string message = error_message(err);
  return failure(jobs::humanize_error(message.empty() ? NO_INFO : message));
}

Json fetch_info(settings::Folders const& folders, std::string const& url, std::string const& cookies,
                double timeout) {
  try {
    // yt-dlp would read such an address as an option (one of them runs
    // commands); it never reaches the tool.
    if (jobs::is_option_like(url)) return failure(jobs::humanize_error("Unsupported URL: " + url));
    auto ytdlp = tools::ytdlp_path(folders);
    if (!ytdlp) return failure(NO_ENGINE);

    platform::SpawnOptions options;
    options.argv = {path_to_utf8(*ytdlp), url,     "-J",          "--no-playlist", "--flat-playlist",
                    "--no-warnings", "--encoding", "utf-8",   "--no-colors",   "--ignore-config",
                    "--socket-timeout", "20"};
    if (!jobs::is_cookie_choice(cookies)) return failure(jobs::BAD_COOKIES_TEXT);
    if (!cookies.empty() && cookies != "none") {
      options.argv.push_back("--cookies-from-browser");
      options.argv.push_back(cookies);
    }
    options.env = tools::utf8_env(folders.user_bin);
    options.stdin_null = true;

    tools::LimitedRun run;
    try {
      run = tools::run_with_limit(options, timeout);
    } catch (Error const& e) {
      // The engine did not start: its words would pick a wrong explanation.
      return failure(std::string(NO_START) + "\n\n" + describe_failure(e));
    }
    // The address stays out of the message: its words must not pick the explanation.
    if (!run.code)
      return failure(jobs::humanize_error("TimeoutExpired: yt-dlp timed out after " +
                                          seconds_text(timeout) + " seconds"));
    return info_from_output(utf8_replace_invalid(run.out), utf8_replace_invalid(run.err));
  } catch (...) {
    return failure(jobs::humanize_error(describe_current_failure()));
  }
}

RouteReply route_info(settings::Folders const& folders, Json const& body) {
  std::string url;
  std::string cookies = "none";
  if (body.is_object()) {
    if (auto v = member(body, "url"); v && v->is_string()) url = jobs::with_scheme(trim(v->get<std::string>()));
    if (auto v = member(body, "cookies")) {
      if (!v->is_string()) return reply_error(jobs::BAD_COOKIES_TEXT, 400);
      cookies = v->get<std::string>();
    }
  }
  if (url.empty()) return reply_error(EMPTY_URL, 400);
  if (!jobs::is_cookie_choice(cookies)) return reply_error(jobs::BAD_COOKIES_TEXT, 400);
  return {200, fetch_info(folders, url, cookies)};
}

}  // namespace vellomi::server
