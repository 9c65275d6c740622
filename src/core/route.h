#pragma once
// The record every API route returns. Routes are plain functions from the
// request body to this record, so they are tested without sockets; the HTTP
// layer only parses, guards, dispatches and serialises.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"

namespace vellomi {

struct RouteReply {
  int status = 200;
  Json body;
  // The whole reply already serialised, sent as it is; `body` then holds only
  // its leading members (`ok`), for callers that look at the outcome alone.
  std::optional<std::string> bytes;
};

using RouteFn = std::function<RouteReply(Json const& body)>;

// {"ok": true, ...members}: `ok` always comes first.
inline RouteReply reply_ok(Json members = Json::object()) {
  Json body = {{"ok", true}};
  for (auto& member : members.items()) body[member.key()] = std::move(member.value());
  return {200, std::move(body)};
}

// A successful reply whose JSON text the route made itself.
inline RouteReply reply_bytes(std::string bytes) {
  return {200, Json{{"ok", true}}, std::move(bytes)};
}

// {"ok": false, "error": text} with the given status.
inline RouteReply reply_error(std::string const& text, int status = 200) {
  return {status, Json{{"ok", false}, {"error", text}}};
}

}  // namespace vellomi
