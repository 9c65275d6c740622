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
  // A repeated top-level id gets its thread again, so rows may outnumber
  // the comments; the kept threads never outnumber the limit.
  for (int limit : {1, 3, 500}) {
    long threads = 0;
    for (auto const& row : comments::group_rows(info.comments, limit)) {
      if (row.label.empty()) fuzz::fail("a row without a label");
      if (row.sub == 0 && row.no > 0) ++threads;
    }
    if (threads > limit) fuzz::fail("more threads than the limit");
  }
  return 0;
}
