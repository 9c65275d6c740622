#include "core/json.h"

#include "core/errors.h"
#include "core/text.h"

namespace vellomi {

bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

namespace {

// The parser leaves a placeholder where it skipped a value; the limit bounds
// this walk's depth.
void drop_skipped(Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_discarded()) it = value.erase(it);
      else drop_skipped(*it++);
    }
  } else if (value.is_array()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_discarded()) it = value.erase(it);
      else drop_skipped(*it++);
    }
  }
}

}  // namespace

Json parse_json_shallow(std::string_view text, int limit) {
  // The library's parser keeps its own stack, so a deep text costs no
  // recursion here; a value refused at its start is skipped whole.
  Json::parser_callback_t keep = [limit](int depth, Json::parse_event_t event, Json&) {
    bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    return !(opens && depth >= limit);
  };
  Json value = Json::parse(text.begin(), text.end(), keep, /*allow_exceptions=*/false);
  if (!value.is_discarded()) drop_skipped(value);
  return value;
}

Json read_json(std::string_view text, std::size_t cap) {
  if (text.size() > cap)
    throw Error(Failure::json_decode, "document of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                                          std::to_string(cap));
  // Checked before anything is built: the library's copy, compare and
  // destruction recurse on what it builds.
  if (nests_deeper_than(text))
    throw Error(Failure::json_decode, "document nests deeper than " + std::to_string(MAX_JSON_DEPTH));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (Json::exception const& e) {
    throw Error(Failure::json_decode, e.what());
  }
}

std::optional<Json> read_json_document(std::string_view text, int limit) {
  // Measured before anything is built: a deep text never reaches the parser.
  if (!is_valid_utf8(text) || nests_deeper_than(text, limit)) return std::nullopt;
  return try_read_json(text, text.size());
}

std::optional<Json> try_read_json(std::string_view text, std::size_t cap) {
  if (text.size() > cap || nests_deeper_than(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Json const& json_member(Json const& doc, char const* key) {
  static Json const NONE;
  if (!doc.is_object()) return NONE;
  auto it = doc.find(key);
  return it == doc.end() ? NONE : *it;
}

std::string json_text(Json const& doc, char const* key) {
  Json const& v = json_member(doc, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace vellomi
