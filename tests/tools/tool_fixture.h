#pragma once
// Helpers for tests that run real processes and the fake tool.
#include <filesystem>
#include <string>

#include "support/procs.h"
#include "support/sandbox.h"

namespace vellomi::testing {

inline fs::path fake_tool_binary() { return fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool"; }

// Links the fake tool into dir under `name`, scripted by `script`.
inline fs::path install_fake(fs::path const& dir, std::string const& name, std::string const& script) {
  fs::create_directories(dir);
  fs::path link = dir / name;
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_symlink(fake_tool_binary(), link);
  write_file(dir / (name + ".script"), script);
  return link;
}

}  // namespace vellomi::testing
