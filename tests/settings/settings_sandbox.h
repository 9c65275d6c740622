#pragma once
// A sandbox for settings tests: no session bus (so the key never reaches the
// developer's real keyring), no TMP/TEMP from the outside, default services.
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vellomi::testing {

class SettingsSandbox : public Sandbox {
 public:
  SettingsSandbox() {
    set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    set_env("TMP", std::nullopt);
    set_env("TEMP", std::nullopt);
    set_env("VELLOMI_SERVICES", std::nullopt);
  }
  fs::path config_path() const { return data_dir() / "config.json"; }
};

// Every regular file below `root` whose bytes contain `needle`.
inline std::vector<fs::path> files_containing(fs::path const& root, std::string const& needle) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && read_file(it->path()).find(needle) != std::string::npos)
      out.push_back(it->path());
  }
  return out;
}

}  // namespace vellomi::testing
