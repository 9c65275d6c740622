// The reader of the engine's own lines in yt-dlp's output: whatever the
// bytes, it answers fields or nothing, and the fields it answers say again
// what they said once written back the way yt-dlp writes them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "fuzz_sandbox.h"
#include "core/text.h"
#include "jobs/machine_lines.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace vellomi;
  std::string_view body(reinterpret_cast<char const*>(data), size);
  auto fields = jobs::machine_fields(body);
  if (!fields) return 0;
  std::string again = "[";
  for (std::size_t i = 0; i < fields->size(); ++i) {
    if (i) again += ",";
    auto const& f = (*fields)[i];
    again += f ? f->dump(-1, ' ', true, Json::error_handler_t::replace) : "NA";
    (void)jobs::field_text(f);
    (void)jobs::field_number(f);
  }
  again += "]";
  auto round = jobs::machine_fields(again);
  if (!round || round->size() != fields->size()) fuzz::fail("fields written back read differently");
  for (std::size_t i = 0; i < fields->size(); ++i) {
    auto const& a = (*fields)[i];
    auto const& b = (*round)[i];
    if (a.has_value() != b.has_value()) fuzz::fail("a field came and went");
    if (a && a->is_string() && a->get<std::string>() != b->get<std::string>() &&
        is_valid_utf8(a->get<std::string>()))
      fuzz::fail("a text field changed");
  }
  return 0;
}
