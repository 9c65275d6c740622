/*
 * Turns JSON request bodies into calls on the history and wraps the results as replies. A missing
 * or mistyped member counts as absent, so a listing falls back to its defaults while an entry
 * lookup answers 404. No state is kept here, and the history locks per call, so another thread may
 * change it between two calls of one route.
 */
#include "history/routes.h"

#include <charconv>
#include <optional>

#include "core/text.h"

namespace vellomi::history {
namespace {

// A whole number from a member that is one, or digits only (as a query gives them).
std::optional<std::int64_t> whole_member(Json const& body, char const* name) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(name);
  if (it == body.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (!it->is_string()) return std::nullopt;
  std::string text = trim(it->get<std::string>());
  // Eighteen digits always fit in 64 bits, so from_chars below cannot overflow. A sign is refused
  // in a string.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string text_member(Json const& body, char const* name) {
  if (!body.is_object()) return "";
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// Far more addresses than one paste holds.
constexpr std::size_t MAX_ASKED = 1000;

}  // namespace

Json entry_json(Entry const& e) {
  return Json{{"id", e.id},           {"title", e.title},       {"url", e.url},
              {"files", e.files},     {"ended_at", e.ended_at}, {"outcome", e.outcome}};
}

RouteReply route_history(History const& h, Json const& body) {
  int limit = DEFAULT_LIMIT;
  // Clamped while still 64 bits wide, so 5000000000 gives 500 instead of being cut by the cast; 0
  // gives 1.
  if (auto n = whole_member(body, "limit")) limit = static_cast<int>(std::clamp<std::int64_t>(*n, 1, MAX_LIMIT));
  Json items = Json::array();
  for (auto const& e : h.search(text_member(body, "q"), limit)) items.push_back(entry_json(e));
  return reply_ok({{"items", std::move(items)}});
}

RouteReply route_remove(History& h, Json const& body) {
  auto id = whole_member(body, "id");
  if (!id || !h.remove(*id)) return reply_error(UNKNOWN_ENTRY_TEXT, 404);
  return reply_ok();
}

RouteReply route_clear(History& h, Json const&) {
  h.clear();
  return reply_ok();
}

RouteReply route_again(History const& h, QueueFn const& queue, Json const& body) {
  auto id = whole_member(body, "id");
  std::optional<Entry> entry = id ? h.get(*id) : std::nullopt;
  if (!entry) return reply_error(UNKNOWN_ENTRY_TEXT, 404);
  // Asked by video, not by entry: an entry that ended "error" still counts as received when
  // another of the same video ended "done".
  bool received = h.seen(entry->url);
  return reply_ok({{"id", queue(entry->url)}, {"received", received}});
}

// Addresses come back as sent and in their order, repeats included; those past MAX_ASKED are
// ignored without an error.
RouteReply route_seen(History const& h, Json const& body) {
  Json seen = Json::array();
  if (body.is_object())
    if (auto it = body.find("urls"); it != body.end() && it->is_array())
      for (std::size_t i = 0; i < it->size() && i < MAX_ASKED; ++i)
        if (auto const& u = (*it)[i]; u.is_string() && h.seen(u.get<std::string>())) seen.push_back(u);
  return reply_ok({{"seen", std::move(seen)}, {"text", RECEIVED_TEXT}});
}

}  // namespace vellomi::history
