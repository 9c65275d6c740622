#pragma once
// Helpers for tests that run real processes and the fake tool.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// A live process, not a zombie left for an init that may never reap it.
inline bool process_alive(int pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// Process ids written one per line.
inline std::vector<int> read_pids(fs::path const& file) {
  std::vector<int> pids;
  std::ifstream in(file);
  int pid;
  while (in >> pid) pids.push_back(pid);
  return pids;
}

}  // namespace vellomi::testing
