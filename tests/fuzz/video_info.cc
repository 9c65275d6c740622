// fetch_info's reading of yt-dlp's JSON: the input as the run's standard
// output (and as its error output), and as a parsed document. Each reply is
// an object that starts with "ok".
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/text.h"
#include "fuzz_sandbox.h"
#include "server/video_info.h"

namespace {

void check(vellomi::Json const& reply) {
  if (!reply.is_object() || reply.empty() || reply.begin().key() != "ok" || !reply["ok"].is_boolean())
    vellomi::fuzz::fail("reply does not start with ok");
  (void)vellomi::dump_json(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace vellomi;
  // fetch_info hands over outputs already made valid UTF-8.
  std::string text = utf8_replace_invalid(std::string(reinterpret_cast<char const*>(data), size));
  check(server::info_from_output(text, ""));
  check(server::info_from_output("", text));
  Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_discarded()) check(server::info_from_document(doc));
  return 0;
}
