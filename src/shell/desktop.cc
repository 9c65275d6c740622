#include "shell/desktop.h"

#include <array>
#include <string_view>
#include <system_error>

#include "core/json.h"
#include "core/utf8_path.h"
#include "jobs/work_folder.h"
#include "platform/shell.h"
#include "settings/config.h"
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

Opened reveal(std::string const& path, std::vector<std::filesystem::path> const& download_folders) {
  namespace fs = std::filesystem;
  try {
    if (path.empty()) return Opened::missing;
    fs::path p = path_from_utf8(path);
    std::error_code ec;
    auto entry = fs::symlink_status(p, ec);
    if (!fs::exists(entry)) {
      // A file of a finished job that was moved or deleted since must not come back as a folder.
      if (is_output_file_name(p)) return Opened::missing;
      if (!platform::desktop_session()) return Opened::no_desktop;
      fs::create_directories(p, ec);
      if (ec) return Opened::failed;
      fs::path made = fs::canonical(p, ec);
      if (ec || !fs::is_directory(made, ec)) return Opened::failed;
      return opened_if(platform::open_path(made));
    }
    fs::path real = fs::canonical(p, ec);
    if (ec) return fs::is_symlink(entry) ? Opened::refused : Opened::failed;
    if (fs::is_directory(real, ec)) {
      if (!platform::desktop_session()) return Opened::no_desktop;
      return opened_if(platform::open_path(real));
    }
    // A file is shown only when the program could have written it: a link,
    // a script or a launcher is never handed on.
    if (!fs::is_regular_file(entry) || !is_output_file_name(real)) return Opened::refused;
    bool inside = false;
    for (auto const& folder : download_folders) inside = inside || (!folder.empty() && jobs::file_inside(p, folder));
    if (!inside) return Opened::refused;
    if (!platform::desktop_session()) return Opened::no_desktop;
    return opened_if(platform::reveal_file(real));
  } catch (...) {
    return Opened::failed;
  }
}

Opened reveal(std::string const& path, settings::ConfigFile& config_file) {
  std::vector<std::filesystem::path> folders;
  try {
    Json config = config_file.load();
    if (config.contains("outdir") && config["outdir"].is_string())
      folders.push_back(path_from_utf8(config["outdir"].get<std::string>()));
  } catch (...) {
  }
  return reveal(path, folders);
}

std::filesystem::path help_path(settings::Folders const& folders) {
  return folders.res_dir / path_from_utf8(HELP_FILE);
}

Opened open_help(std::filesystem::path const& file) {
  // The shipped document may be a link (a build tree links it); what it
  // leads to is what the desktop gets, and only when that is a plain file.
  std::error_code ec;
  auto real = std::filesystem::canonical(file, ec);
  if (ec || !std::filesystem::is_regular_file(std::filesystem::symlink_status(real, ec))) return Opened::missing;
  if (!platform::desktop_session()) return Opened::no_desktop;
  return opened_if(platform::open_path(real));
}

}  // namespace vellomi::shell
