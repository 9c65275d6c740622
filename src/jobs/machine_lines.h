#pragma once
// The engine's own lines in yt-dlp's output ("@D@[…]", "@P@[…]", "@I@[…]"):
// every field is printed JSON-encoded, so no title, id or address can end a
// field or a line early, and a line is read only when its fields parse.
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vellomi::jobs {

// The fields of a machine line's body ("[f1,f2,…]"): each one the JSON value
// printed, or nullopt where yt-dlp had none ("NA") or the field does not
// parse. nullopt for the whole when the body is no such list.
std::optional<std::vector<std::optional<Json>>> machine_fields(std::string_view body);

// A field as text: a string as it is, a number as its digits; "" otherwise.
std::string field_text(std::optional<Json> const& field);
// A field as a number: a number, or a string of one; nullopt otherwise.
std::optional<double> field_number(std::optional<Json> const& field);

}  // namespace vellomi::jobs
