// The configuration file's load rules over any file: every load gives the
// eleven keys, and the screen's record never carries the key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "fuzz_sandbox.h"
#include "settings/config.h"
#include "settings/program_settings.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace vellomi;
  auto& config = fuzz::sandbox().settings().config();
  vellomi::testing::write_file(config.path(), std::string(reinterpret_cast<char const*>(data), size));
  Json record = config.load();
  for (char const* key : settings::CONFIG_KEYS)
    if (!record.contains(key)) fuzz::fail("a key is missing after load");
  Json shown = config.public_record();
  if (shown["yt_api_key"] != "") fuzz::fail("the screen's record carries the key");
  if (!shown["has_api_key"].is_boolean()) fuzz::fail("has_api_key is not a boolean");
  (void)dump_json(shown);
  return 0;
}
