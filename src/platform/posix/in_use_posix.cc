/*
 * Finds out whether some process uses a folder by walking /proc and comparing each process's
 * program, working directory, mapped files and open descriptors with it. One match ends the
 * search.
 */
#include "platform/in_use.h"

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/folder_entries.h"

namespace vellomi::platform {
namespace {

namespace fs = std::filesystem;

std::string without_trailing_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool inside(std::string const& path, std::string const& folder) {
  // The added slash keeps siblings apart: /opt/app covers /opt/app/bin but not /opt/apple.
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

std::string link_target(fs::path const& link) {
  std::error_code ec;
  auto target = fs::read_symlink(link, ec);
  // An unreadable link, as when the process has just ended, gives an empty string, which lies in
  // no named folder.
  return ec ? std::string() : target.native();
}

}  // namespace

bool folder_in_use(fs::path const& folder) {
  std::error_code ec;
  // /proc reports resolved paths, so links in the folder's own path must be resolved before
  // comparing.
  fs::path real = fs::weakly_canonical(folder, ec);
  std::string dir = without_trailing_slash((ec ? folder : real).native());
  for (auto const& proc : folder_entries("/proc")) {
    std::string pid = proc.filename().native();
    // Only the all-digit names in /proc are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (inside(link_target(proc / "exe"), dir) || inside(link_target(proc / "cwd"), dir)) return true;
    // Loaded libraries and mapped files: the last field of each line is the path.
    std::ifstream maps(proc / "maps");
    for (std::string line; std::getline(maps, line);) {
      // The fields before the path hold no slash, so the first one starts it; lines of anonymous
      // memory have none and are skipped.
      auto slash = line.find('/');
      if (slash != std::string::npos && inside(line.substr(slash), dir)) return true;
    }
    for (auto const& fd : folder_entries(proc / "fd"))
      if (inside(link_target(fd), dir)) return true;
  }
  return false;
}

}  // namespace vellomi::platform
