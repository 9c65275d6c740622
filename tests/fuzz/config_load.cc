// The configuration file's load rules over any file: every load gives the
// eleven keys, and the screen's record never carries the key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "fuzz_sandbox.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings/folders.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace vellomi;
  fuzz::sandbox();
  vellomi::testing::write_file(settings::folders().config_path,
                               std::string(reinterpret_cast<char const*>(data), size));
  Json record = settings::load_config();
  for (char const* key : settings::CONFIG_KEYS)
    if (!record.contains(key)) fuzz::fail("a key is missing after load");
  Json shown = settings::public_config();
  if (shown["yt_api_key"] != "") fuzz::fail("the screen's record carries the key");
  if (!shown["has_api_key"].is_boolean()) fuzz::fail("has_api_key is not a boolean");
  (void)dump_json(shown);
  return 0;
}
