/*
 * Turns desktop requests into JSON replies. The open and help routes call the desktop functions
 * and translate the Opened they return into a text for the user; the visibility route passes a
 * flag to the window host. Failures to open are answered with status 200 and `ok` false, so the
 * screen must look at `ok` and not at the status. The two add functions bind these handlers to the
 * objects they need and enter them in the route table.
 */
#include "shell/desktop_routes.h"

#include <optional>
#include <string>

#include "core/errors.h"
#include "core/utf8_path.h"
#include "jobs/manager.h"
#include "server/route_table.h"
#include "settings/config.h"
#include "shell/desktop.h"
#include "shell/window_host.h"

namespace vellomi::shell {
namespace {

// load() gives a local Json, so indexing a missing "outdir" only adds a null there, and the result
// is "".
std::string configured_outdir(settings::ConfigFile& config_file) {
  Json config = config_file.load();
  auto const& outdir = config["outdir"];
  return outdir.is_string() ? outdir.get<std::string>() : std::string();
}

// The request's member `key` when it is a text that is not empty.
std::optional<std::string> given_path(Json const& body, char const* key) {
  // The order of the tests matters: indexing a const Json by a key it lacks is undefined, so
  // contains comes first.
  if (body.is_object() && body.contains(key) && body[key].is_string() && !body[key].get<std::string>().empty())
    return body[key].get<std::string>();
  return std::nullopt;
}

}  // namespace

// The configuration is loaded only when the request names no path.
std::string path_or_outdir(settings::ConfigFile& config, Json const& body, char const* key) {
  if (auto given = given_path(body, key)) return *given;
  return configured_outdir(config);
}

RouteReply route_open(settings::ConfigFile& config, Json const& body,
                      std::vector<std::filesystem::path> const& download_folders) {
  // Stays failed when anything below throws, so an unreadable configuration ends in the general
  // failure reply.
  Opened result = Opened::failed;
  std::string path;
  try {
    // One read of the configuration serves both (it may ask the keyring).
    std::string const outdir = configured_outdir(config);
    // With neither a path nor a configured folder this is "", which reveal answers with missing.
    path = given_path(body, "path").value_or(outdir);
    std::vector<std::filesystem::path> folders = download_folders;
    // The configured folder joins those passed in; an empty one names no folder and is left out.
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

RouteReply route_open(settings::ConfigFile& config, Json const& body) { return route_open(config, body, {}); }

RouteReply route_help(settings::Folders const& folders, Json const&) {
  Opened result = Opened::failed;
  try {
    result = open_help(help_path(folders));
  } catch (...) {
  }
  switch (result) {
    case Opened::yes:
      return reply_ok();
    case Opened::missing:
      return {200, Json{{"ok", false}, {"error", HELP_MISSING_TEXT}}};
    case Opened::no_desktop:
      // The screen may open the page itself: it is served beside the screen.
      return {200, Json{{"ok", false}, {"error", HELP_NO_DESKTOP_TEXT}, {"page", HELP_PAGE}}};
    // open_help does not return refused; the case is listed so that the switch covers the whole
    // enum.
    case Opened::refused:
    case Opened::failed:
      break;
  }
  return {200, Json{{"ok", false}, {"error", HELP_FAILED_TEXT}}};
}

// Unlike the open and help routes, a bad body throws here instead of giving an `ok` false reply: 1
// or "true" is refused, only a JSON boolean passes.
RouteReply route_visibility(WindowHost& host, Json const& body) {
  if (!body.is_object() || !body.contains("visible") || !body["visible"].is_boolean())
    throw ValueError("visible must be true or false");
  host.set_page_visible(body["visible"].get<bool>());
  return reply_ok();
}

RouteReply route_pick_without_window(Json const&) {
  // type_folder accompanies the error here and type_file in the file route, so the two replies can
  // be told apart without reading the text.
  return {200, Json{{"ok", false}, {"error", PICK_NO_WINDOW_TEXT}, {"type_folder", true}}};
}

RouteReply route_pick_file_without_window(Json const&) {
  return {200, Json{{"ok", false}, {"error", PICK_FILE_NO_WINDOW_TEXT}, {"type_file", true}}};
}

RouteReply route_fit_without_window(Json const&) { return {200, Json{{"ok", false}, {"error", NO_WINDOW_TEXT}}}; }

// The handlers keep references to the host and to parts of the settings, and the manager's
// pointer, so all of them must outlive the table's use.
void add_desktop_routes(server::RouteTable& table, WindowHost& host, settings::ProgramSettings& settings,
                        jobs::Manager const* manager) {
  auto& config = settings.config();
  auto const& folders = settings.folders();
  // The manager is asked for its folders at each request, so the answer follows its jobs as they
  // change.
  table.add("POST", "/api/open", [&config, manager](Json const& b) {
    return manager ? route_open(config, b, manager->download_folders()) : route_open(config, b);
  });
  table.add("POST", "/api/help", [&folders](Json const& b) { return route_help(folders, b); });
  table.add("POST", "/api/visibility", [&host](Json const& b) { return route_visibility(host, b); });
}

// Calls add_desktop_routes itself, so a caller needs just one of the two.
void add_windowless_routes(server::RouteTable& table, WindowHost& host, settings::ProgramSettings& settings,
                           jobs::Manager const& manager) {
  add_desktop_routes(table, host, settings, &manager);
  table.add("POST", "/api/fit", route_fit_without_window);
  table.add("POST", "/api/pick", route_pick_without_window);
  table.add("POST", "/api/pick-file", route_pick_file_without_window);
}

}  // namespace vellomi::shell
