/*
 * Answers the window-size and file-dialog requests: each handler reads its JSON body, calls the
 * matching shell function and wraps the result in a reply record. Size changes go through
 * to_delta, which accepts loosely typed values and hands on a bounded long long. The two
 * registration functions bind the handlers to a route table together with the desktop routes. The
 * bound handlers hold references, so the host and the settings must outlive the table.
 */
#include "shell/window_routes.h"

#include <cmath>
#include <string>

#include "core/errors.h"
#include "core/text.h"
#include "server/route_table.h"
#include "shell/pick_folder.h"
#include "shell/window_host.h"

namespace vellomi::shell {
namespace {

// Changes beyond any screen only need to stay clear of overflow.
constexpr long long DELTA_LIMIT = 1'000'000'000;

// The comparison comes before the cast because converting a long double that does not fit long
// long is undefined.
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
  // A lone sign such as "-" has no digits left after this step and is refused by the next check.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  // A long double takes a digit string of any length without integer overflow; clamp_delta bounds
  // it at the end.
  long double value = 0;
  bool last_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      last_digit = true;
    } else if (c == '_' && last_digit && i + 1 < text.size()) {
      // Clearing last_digit makes a second underscore fail: "1_200" gives 1200, while "1__200",
      // "_1" and "1_" are refused.
      last_digit = false;
    } else {
      return false;
    }
  }
  if (!last_digit) return false;
  out = clamp_delta(negative ? -value : value);
  return true;
}

}  // namespace

long long to_delta(Json const& body, char const* key) {
  if (!body.is_object() || !body.contains(key)) return 0;
  Json const& v = body[key];
  if (v.is_null()) return 0;
  // true counts as 1 and false as 0.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return clamp_delta(static_cast<long double>(v.get<long long>()));
  if (v.is_number_unsigned()) return clamp_delta(static_cast<long double>(v.get<unsigned long long>()));
  // 12.9 gives 12 and -12.9 gives -12.
  if (v.is_number_float()) return clamp_delta(std::trunc(static_cast<long double>(v.get<double>())));
  long long out = 0;
  if (v.is_string() && parse_whole(v.get<std::string>(), out)) return out;
  throw ValueError(std::string(key) + " is not a whole number: " + dump_json(v));
}

RouteReply route_fit(WindowHost const& host, Json const& body) {
  // Both values are read before the window is touched, so a bad dh cannot leave only the width
  // changed.
  long long dw = to_delta(body, "dw");
  long long dh = to_delta(body, "dh");
  return {200, fit_window(host, dw, dh)};
}

RouteReply route_pick(settings::ProgramSettings& settings, Json const& body) {
  std::string initial = path_or_outdir(settings.config(), body, "initial");
  return reply_ok({{"path", pick_folder(settings.folders().data_dir, initial)}});
}

RouteReply route_pick_file(settings::Folders const& folders, Json const& body) {
  // Without a file to show the dialog starts where the toolkit likes.
  std::string initial;
  // An `initial` that is not a string is ignored, not refused.
  if (body.is_object() && body.contains("initial") && body["initial"].is_string())
    initial = body["initial"].get<std::string>();
  return reply_ok({{"path", pick_file(folders.data_dir, initial)}});
}

namespace {

void add_dialog_routes(server::RouteTable& table, WindowHost& host, settings::ProgramSettings& settings) {
  auto const& folders = settings.folders();
  table.add("POST", "/api/fit", [&host](Json const& b) { return route_fit(host, b); });
  table.add("POST", "/api/pick", [&settings](Json const& b) { return route_pick(settings, b); });
  table.add("POST", "/api/pick-file", [&folders](Json const& b) { return route_pick_file(folders, b); });
}

}  // namespace

void add_window_routes(server::RouteTable& table, WindowHost& host, settings::ProgramSettings& settings) {
  add_dialog_routes(table, host, settings);
  add_desktop_routes(table, host, settings, nullptr);
}

void add_window_routes(server::RouteTable& table, WindowHost& host, settings::ProgramSettings& settings,
                       jobs::Manager const& manager) {
  add_desktop_routes(table, host, settings, &manager);
  add_dialog_routes(table, host, settings);
}

}  // namespace vellomi::shell
