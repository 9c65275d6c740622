#pragma once
// One JSON type for the whole program: ordered, so records keep the member
// order the screen and the files expect.
#include <nlohmann/json.hpp>

namespace vellomi {

using Json = nlohmann::ordered_json;

// Writes non-ASCII characters as themselves; invalid UTF-8 becomes U+FFFD
// instead of throwing halfway through a reply.
inline std::string dump_json(Json const& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vellomi
