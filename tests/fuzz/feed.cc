// Job::feed over yt-dlp output: one line per input line, decoded as the
// pipeline decodes it, then the snapshot the screen reads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/json.h"
#include "fuzz_sandbox.h"
#include "jobs/job.h"
#include "tools/child.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace vellomi;
  std::string_view rest(reinterpret_cast<char const*>(data), size);
  auto opts = jobs::shared_options(Json{{"mode", "video"}, {"outdir", "/nonexistent-fuzz-dir"}});
  jobs::Job job("https://www.youtube.com/watch?v=aaaaaaaaaaa", opts);
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view raw = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(raw.size());
    job.feed(tools::decode_line(raw));
  }
  Json snapshot = job.as_dict();
  if (!snapshot.is_object()) fuzz::fail("snapshot is not an object");
  (void)dump_json(snapshot);
  return 0;
}
