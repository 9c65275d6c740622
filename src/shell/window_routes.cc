#include "shell/window_routes.h"

#include <cmath>
#include <string>

#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "jobs/manager.h"
#include "server/route_table.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "shell/desktop.h"
#include "shell/pick_folder.h"
#include "shell/window_host.h"

namespace vellomi::shell {
namespace {

// Changes beyond any screen only need to stay clear of overflow.
constexpr long long DELTA_LIMIT = 1'000'000'000;

long long clamp_delta(long double v) {
  if (v > DELTA_LIMIT) return DELTA_LIMIT;
  if (v < -DELTA_LIMIT) return -DELTA_LIMIT;
  return static_cast<long long>(v);
}

// A whole number written as text: white space around, an optional sign,
// digits (single underscores between them, as integer literals allow).
bool parse_whole(std::string const& raw, long long& out) {
  std::string text = trim(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  long double value = 0;
  bool last_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      last_digit = true;
    } else if (c == '_' && last_digit && i + 1 < text.size()) {
      last_digit = false;
    } else {
      return false;
    }
  }
  if (!last_digit) return false;
  out = clamp_delta(negative ? -value : value);
  return true;
}

std::string configured_outdir() {
  Json config = settings::load_config();
  auto const& outdir = config["outdir"];
  return outdir.is_string() ? outdir.get<std::string>() : std::string();
}

// The request's text member, else the configured download folder.
std::string path_or_outdir(Json const& body, char const* key) {
  if (body.is_object() && body.contains(key) && body[key].is_string() && !body[key].get<std::string>().empty())
    return body[key].get<std::string>();
  return configured_outdir();
}

}  // namespace

long long to_delta(Json const& body, char const* key) {
  if (!body.is_object() || !body.contains(key)) return 0;
  Json const& v = body[key];
  if (v.is_null()) return 0;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return clamp_delta(static_cast<long double>(v.get<long long>()));
  if (v.is_number_unsigned()) return clamp_delta(static_cast<long double>(v.get<unsigned long long>()));
  if (v.is_number_float()) return clamp_delta(std::trunc(static_cast<long double>(v.get<double>())));
  long long out = 0;
  if (v.is_string() && parse_whole(v.get<std::string>(), out)) return out;
  throw ValueError(std::string(key) + " is not a whole number: " + dump_json(v));
}

RouteReply route_fit(Json const& body) {
  long long dw = to_delta(body, "dw");
  long long dh = to_delta(body, "dh");
  return {200, fit_window(dw, dh)};
}

RouteReply route_pick(Json const& body) {
  return reply_ok({{"path", pick_folder(path_or_outdir(body, "initial"))}});
}

RouteReply route_pick_without_window(Json const&) {
  return {200, Json{{"ok", false}, {"error", PICK_NO_WINDOW_TEXT}, {"type_folder", true}}};
}

RouteReply route_pick_file(Json const& body) {
  // Without a file to show the dialog starts where the toolkit likes.
  std::string initial;
  if (body.is_object() && body.contains("initial") && body["initial"].is_string())
    initial = body["initial"].get<std::string>();
  return reply_ok({{"path", pick_file(initial)}});
}

RouteReply route_pick_file_without_window(Json const&) {
  return {200, Json{{"ok", false}, {"error", PICK_FILE_NO_WINDOW_TEXT}, {"type_file", true}}};
}

RouteReply route_open(Json const& body, std::vector<std::filesystem::path> const& download_folders) {
  Opened result = Opened::failed;
  std::string path;
  try {
    path = path_or_outdir(body, "path");
    std::vector<std::filesystem::path> folders = download_folders;
    std::string outdir = configured_outdir();
    if (!outdir.empty()) folders.push_back(path_from_utf8(outdir));
    result = reveal(path, folders);
  } catch (...) {
  }
  switch (result) {
    case Opened::yes:
      return reply_ok();
    case Opened::missing:
      return {200, Json{{"ok", false}, {"error", OPEN_MISSING_TEXT}}};
    case Opened::refused:
      return {200, Json{{"ok", false}, {"error", OPEN_REFUSED_TEXT}}};
    case Opened::no_desktop:
      return {200, Json{{"ok", false}, {"error", std::string(OPEN_NO_DESKTOP_TEXT) + path}}};
    case Opened::failed:
      break;
  }
  return {200, Json{{"ok", false}, {"error", OPEN_FAILED_TEXT}}};
}

RouteReply route_open(Json const& body) { return route_open(body, {}); }

RouteReply route_help(Json const&) {
  switch (open_help()) {
    case Opened::yes:
      return reply_ok();
    case Opened::missing:
      return {200, Json{{"ok", false}, {"error", HELP_MISSING_TEXT}}};
    case Opened::no_desktop:
      // The screen may open the page itself: it is served beside the screen.
      return {200, Json{{"ok", false}, {"error", HELP_NO_DESKTOP_TEXT}, {"page", HELP_PAGE}}};
    case Opened::refused:
    case Opened::failed:
      break;
  }
  return {200, Json{{"ok", false}, {"error", HELP_FAILED_TEXT}}};
}

RouteReply route_visibility(Json const& body) {
  if (!body.is_object() || !body.contains("visible") || !body["visible"].is_boolean())
    throw ValueError("visible must be true or false");
  set_page_visible(body["visible"].get<bool>());
  return reply_ok();
}

void add_window_routes(server::RouteTable& table) {
  table.add("POST", "/api/fit", route_fit);
  table.add("POST", "/api/pick", [](Json const& b) { return route_pick(b); });
  table.add("POST", "/api/pick-file", route_pick_file);
  table.add("POST", "/api/open", [](Json const& b) { return route_open(b); });
  table.add("POST", "/api/help", route_help);
  table.add("POST", "/api/visibility", route_visibility);
}

void add_window_routes(server::RouteTable& table, jobs::Manager const& manager, WindowKind kind) {
  table.add("POST", "/api/fit", route_fit);
  if (kind == WindowKind::window) {
    table.add("POST", "/api/pick", [](Json const& b) { return route_pick(b); });
    table.add("POST", "/api/pick-file", route_pick_file);
  } else {
    table.add("POST", "/api/pick", route_pick_without_window);
    table.add("POST", "/api/pick-file", route_pick_file_without_window);
  }
  table.add("POST", "/api/open", [&manager](Json const& b) { return route_open(b, manager.download_folders()); });
  table.add("POST", "/api/help", route_help);
  table.add("POST", "/api/visibility", route_visibility);
}

}  // namespace vellomi::shell
