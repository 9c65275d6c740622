// The comment information file: reading (a parse failure is the foreseen
// json_decode error), then the meta record and thread grouping at a small,
// a middle and the default limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comments/ytdlp_comments.h"
#include "core/errors.h"
#include "fuzz_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace vellomi;
  auto path = fuzz::sandbox().tmp() / "input.info.json";
  vellomi::testing::write_file(path, std::string(reinterpret_cast<char const*>(data), size));
  comments::InfoFile info;
  try {
    info = comments::read_info_file(path);
  } catch (Error const& e) {
    if (e.kind() != Failure::json_decode) fuzz::fail("reading failed with another kind");
    return 0;
  }
  (void)comments::meta_of(info, "https://www.youtube.com/watch?v=aaaaaaaaaaa");
  for (int limit : {1, 3, 500}) {
    auto rows = comments::group_rows(info.comments, limit);
    if (rows.size() > info.comments.size()) fuzz::fail("more rows than comments");
  }
  return 0;
}
