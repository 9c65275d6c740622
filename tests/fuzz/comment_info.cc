// The comment information file: reading (a parse failure is the foreseen
// json_decode error), then the meta record and thread grouping at a small,
// a middle and the default limit; the compact reader the comment step uses
// must read whatever the plain one reads and put every row where it does,
// and read the same cut into batches of a few bytes across several threads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comments/comment_table.h"
#include "comments/ytdlp_comments.h"
#include "core/errors.h"
#include "fuzz_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace vellomi;
  auto path = fuzz::sandbox().tmp() / "input.info.json";
  vellomi::testing::write_file(path, std::string(reinterpret_cast<char const*>(data), size));
  comments::InfoFile info;
  bool plain_refused = false;
  try {
    info = comments::read_info_file(path);
  } catch (Error const& e) {
    if (e.kind() != Failure::json_decode) fuzz::fail("reading failed with another kind");
    plain_refused = true;
  }
  bool compact_refused = false;
  std::size_t compact_count = 0;
  try {
    compact_count = comments::read_info_pooled(path).second.list.size();
  } catch (Error const& e) {
    if (e.kind() != Failure::json_decode) fuzz::fail("the compact reading failed with another kind");
    compact_refused = true;
  }
  bool batched_refused = false;
  std::size_t batched_count = 0;
  try {
    batched_count = comments::read_info_pooled(path, {.batch_bytes = 7, .parsers = 3}).second.list.size();
  } catch (Error const& e) {
    if (e.kind() != Failure::json_decode) fuzz::fail("the batched reading failed with another kind");
    batched_refused = true;
  }
  if (batched_refused != compact_refused) fuzz::fail("small batches change whether the file is read");
  if (batched_count != compact_count) fuzz::fail("small batches read another number of comments");
  // The compact reader skips members it never shows without reading them, so
  // a broken value there passes it; it may never refuse what the plain one reads.
  if (compact_refused && !plain_refused) fuzz::fail("the compact reader refuses a file the plain one reads");
  if (plain_refused) return 0;
  (void)comments::meta_of(info, "https://www.youtube.com/watch?v=aaaaaaaaaaa",
                          fuzz::sandbox().settings().services().youtube_short_host);
  // A repeated top-level id gets its thread again, so rows may outnumber
  // the comments; the kept threads never outnumber the limit.
  for (int limit : {1, 3, 500}) {
    long threads = 0;
    for (auto const& row : comments::group_rows(info.comments, limit)) {
      if (row.label.empty()) fuzz::fail("a row without a label");
      if (row.sub == 0 && row.no > 0) ++threads;
    }
    if (threads > limit) fuzz::fail("more threads than the limit");
    auto const plain = comments::group_rows(info.comments, limit);
    auto const compact = comments::group_table(comments::read_info_pooled(path).second, limit).to_rows();
    if (plain.size() != compact.size()) fuzz::fail("the compact grouping has another number of rows");
    for (std::size_t i = 0; i < plain.size() && i < compact.size(); ++i)
      if (plain[i].label != compact[i].label || plain[i].author != compact[i].author)
        fuzz::fail("the compact grouping puts a row elsewhere");
  }
  return 0;
}
