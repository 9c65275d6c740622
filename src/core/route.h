#pragma once
// The record every API route returns. Routes are plain functions from the
// request body to this record, so they are tested without sockets; the HTTP
// layer only parses, guards, dispatches and serialises.
#include <functional>
#include <string>

#include "core/json.h"

namespace vellomi {

struct RouteReply {
  int status = 200;
  Json body;
};

using RouteFn = std::function<RouteReply(Json const& body)>;

// {"ok": true, ...members}: `ok` always comes first.
inline RouteReply reply_ok(Json const& members = Json::object()) {
  Json body = {{"ok", true}};
  for (auto const& [key, value] : members.items()) body[key] = value;
  return {200, body};
}

// {"ok": false, "error": text} with the given status.
inline RouteReply reply_error(std::string const& text, int status = 200) {
  return {status, Json{{"ok", false}, {"error", text}}};
}

}  // namespace vellomi
