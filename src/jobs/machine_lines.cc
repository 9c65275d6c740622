/*
 * Splits the bracketed body of a machine line into JSON scalars and converts single fields to text
 * or numbers. machine_fields() comes first; the two converters take its fields, absent ones
 * included.
 */
#include "jobs/machine_lines.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace vellomi::jobs {

// Cuts at commas outside quotes: [NA,"a,b",12] gives no value, the text a,b and the number 12. The
// escape flag keeps a \" inside a string from ending it.
std::optional<std::vector<std::optional<Json>>> machine_fields(std::string_view body) {
  if (body.size() < 2 || body.front() != '[' || body.back() != ']') return std::nullopt;
  body = body.substr(1, body.size() - 2);
  std::vector<std::optional<Json>> fields;
  auto take = [&](std::string_view piece) {
    if (piece == "NA") {
      fields.emplace_back(std::nullopt);
      return;
    }
    // Parsed with exceptions off: a bad piece comes back as discarded and costs its own field, not
    // the line.
    Json value = Json::parse(piece.begin(), piece.end(), nullptr, false);
    // yt-dlp prints scalars here; anything else is not its field.
    if (value.is_discarded() || value.is_structured())
      fields.emplace_back(std::nullopt);
    else
      fields.emplace_back(std::move(value));
  };
  bool in_string = false, escaped = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',') {
      take(body.substr(start, i - start));
      start = i + 1;
    }
  }
  // An unclosed string means the line was cut, so none of its fields count.
  if (in_string) return std::nullopt;
  take(body.substr(start));
  return fields;
}

std::string field_text(std::optional<Json> const& field) {
  if (!field) return "";
  if (field->is_string()) return field->get<std::string>();
  if (field->is_number_integer()) return field->dump();
  return "";
}

std::optional<double> field_number(std::optional<Json> const& field) {
  if (!field) return std::nullopt;
  double v = 0.0;
  if (field->is_number()) {
    v = field->get<double>();
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace vellomi::jobs
