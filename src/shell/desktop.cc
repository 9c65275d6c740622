#include "shell/desktop.h"

#include <array>
#include <string_view>
#include <system_error>

#include "core/utf8_path.h"
#include "platform/shell.h"
#include "settings/folders.h"

namespace vellomi::shell {
namespace {

Opened opened_if(bool ok) { return ok ? Opened::yes : Opened::failed; }

}  // namespace

bool is_output_file_name(std::filesystem::path const& path) {
  static constexpr std::array<std::string_view, 12> KINDS = {".mp4", ".mkv", ".webm", ".m4a", ".srt", ".vtt",
                                                             ".ass", ".txt", ".xlsx", ".json", ".part", ".ytdl"};
  std::string ext = path_to_utf8(path.extension());
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto kind : KINDS)
    if (ext == kind) return true;
  return false;
}

Opened reveal(std::string const& path) {
  try {
    if (path.empty()) return Opened::missing;
    std::filesystem::path p = path_from_utf8(path);
    std::error_code ec;
    auto status = std::filesystem::status(p, ec);
    if (std::filesystem::is_regular_file(status)) return opened_if(platform::reveal_file(p));
    if (std::filesystem::is_directory(status)) return opened_if(platform::open_path(p));
    if (std::filesystem::exists(status)) return opened_if(platform::open_path(p));
    // A file of a finished job that was moved or deleted since must not come back as a folder.
    if (is_output_file_name(p)) return Opened::missing;
    std::filesystem::create_directories(p, ec);
    if (ec) return Opened::failed;
    return opened_if(platform::open_path(p));
  } catch (...) {
    return Opened::failed;
  }
}

std::filesystem::path help_path() { return settings::folders().res_dir / path_from_utf8(HELP_FILE); }

Opened open_help() {
  try {
    return open_help(help_path());
  } catch (...) {
    return Opened::failed;
  }
}

Opened open_help(std::filesystem::path const& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return Opened::missing;
  return opened_if(platform::open_path(file));
}

}  // namespace vellomi::shell
