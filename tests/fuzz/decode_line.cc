// decode_line over raw output bytes: never fails, always gives valid UTF-8,
// and leaves valid UTF-8 as it was.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "fuzz_sandbox.h"
#include "tools/child.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<char const*>(data), size);
  std::string text = vellomi::tools::decode_line(raw);
  if (!vellomi::is_valid_utf8(text)) vellomi::fuzz::fail("decode_line gave invalid UTF-8");
  if (vellomi::is_valid_utf8(raw) && text != raw) vellomi::fuzz::fail("decode_line changed valid UTF-8");
  return 0;
}
