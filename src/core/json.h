#pragma once
// One JSON type for the whole program: ordered, so records keep the member
// order the screen and the files expect.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace vellomi {

using Json = nlohmann::ordered_json;

// Writes non-ASCII characters as themselves; invalid UTF-8 becomes U+FFFD
// instead of throwing halfway through a reply.
inline std::string dump_json(Json const& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// How deep arrays and objects may nest in anything the program takes in: far
// beyond any real record, and far below what the recursive parts of the
// library (dump, compare, copy) can take on a thread's stack.
inline constexpr int MAX_JSON_DEPTH = 64;

// True when arrays and objects nest deeper than `limit` in the text (strings
// skipped). The text need not be valid JSON; nothing is built, nothing recurses.
bool nests_deeper_than(std::string_view text, int limit = MAX_JSON_DEPTH);

// The JSON value of the text, with every array or object that would nest
// deeper than `limit` left out (its member or element is dropped, so the
// container above it stays, emptier); discarded when the text is not JSON.
Json parse_json_shallow(std::string_view text, int limit = MAX_JSON_DEPTH);

// A whole document the program keeps or takes in, read with the depth limit:
// nullopt when the text is not UTF-8, not JSON, or nests deeper than `limit`
// (nothing is left out, so what comes back is all the text held).
std::optional<Json> read_json_document(std::string_view text, int limit = MAX_JSON_DEPTH);
// The most bytes a JSON document taken from outside may hold.
inline constexpr std::size_t MAX_JSON_BYTES = std::size_t{8} << 20;

// The one reader of a JSON document from outside (a server's reply, a tool's
// output, a file another program wrote). A text longer than `cap` bytes, one
// nesting deeper than MAX_JSON_DEPTH, or one that is not JSON (invalid UTF-8
// included) is refused with Error of kind json_decode; nothing recurses on
// the text and no input makes it crash.
Json read_json(std::string_view text, std::size_t cap = MAX_JSON_BYTES);
// The same without throwing: nullopt where read_json refuses.
std::optional<Json> try_read_json(std::string_view text, std::size_t cap = MAX_JSON_BYTES);

// The member of an object, or null when the value is no object or lacks it.
Json const& json_member(Json const& doc, char const* key);
// A member's text, or "" when it is missing or no text.
std::string json_text(Json const& doc, char const* key);

}  // namespace vellomi
