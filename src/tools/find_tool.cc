/*
 * Turns a tool's name into a path by probing a ranked folder list and then the entries of PATH.
 * The three named lookups all go through find_tool, which rebuilds the list and reads PATH again
 * on each call. A match in the folders ends the search before PATH is looked at.
 */
#include "tools/find_tool.h"

#include <vector>

#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/environment.h"
#include "settings/folders.h"
#include "tools/tool_dirs.h"

namespace vellomi::tools {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreadable path count as "no" instead of throwing.
bool is_file(fs::path const& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// The order is the priority: a copy in user_bin hides the same name in the later folders.
std::vector<fs::path> tool_dirs(settings::Folders const& f) {
  return {f.user_bin, f.res_dir / "bin", f.app_dir / "bin", f.app_dir};
}

std::optional<fs::path> find_tool_in(std::string const& name, std::vector<fs::path> const& dirs,
                                     std::optional<std::string> const& search_path) {
  if (name.empty()) return std::nullopt;
  fs::path const file = path_from_utf8(platform::program_file_name(name));
  for (auto const& dir : dirs) {
    // An empty folder would leave a bare file name, which resolves against the current folder.
    if (dir.empty()) continue;
    fs::path candidate = dir / file;
    if (is_file(candidate)) return candidate;
  }
  if (!search_path) return std::nullopt;
  // As the shell looks up commands: an executable regular file. Empty
  // entries (the current folder) are skipped.
  for (auto const& dir : split(*search_path, std::string(1, platform::path_list_separator()))) {
    if (dir.empty()) continue;
    fs::path candidate = path_from_utf8(dir) / file;
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_tool(settings::Folders const& folders, std::string const& name) {
  return find_tool_in(name, tool_dirs(folders), platform::environment_value("PATH"));
}

std::optional<fs::path> ytdlp_path(settings::Folders const& folders) { return find_tool(folders, YTDLP_NAME); }
std::optional<fs::path> ffmpeg_path(settings::Folders const& folders) { return find_tool(folders, FFMPEG_NAME); }
std::optional<fs::path> ffprobe_path(settings::Folders const& folders) { return find_tool(folders, FFPROBE_NAME); }

}  // namespace vellomi::tools
