// The SRT reader over any bytes, both from memory and from a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_sandbox.h"
#include "subtitles/sub_text.h"

// Feeds each input to the SRT reader as bytes in memory and again as a file in the sandbox, and
// fails when the text is not valid UTF-8 or the two readings differ.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  namespace subtitles = vellomi::subtitles;
  std::string_view bytes(reinterpret_cast<char const*>(data), size);
  std::string text = subtitles::srt_bytes_to_text(bytes);
  if (!vellomi::is_valid_utf8(text)) vellomi::fuzz::fail("srt text is not valid UTF-8");
  auto path = vellomi::fuzz::sandbox().tmp() / "input.srt";
  vellomi::testing::write_file(path, std::string(bytes));
  if (subtitles::srt_to_text(path) != text) vellomi::fuzz::fail("file and memory readings differ");
  return 0;
}
