#include "shell/desktop.h"

#include <system_error>

#include "platform/shell.h"
#include "settings/folders.h"

namespace vellomi::shell {

void reveal(std::string const& path) {
  try {
    if (path.empty()) return;
    std::filesystem::path p(path);
    std::error_code ec;
    auto status = std::filesystem::status(p, ec);
    if (std::filesystem::is_regular_file(status)) {
      platform::reveal_file(p);
    } else if (std::filesystem::is_directory(status)) {
      platform::open_path(p);
    } else if (!std::filesystem::exists(status)) {
      std::filesystem::create_directories(p, ec);
      if (!ec) platform::open_path(p);
    }
  } catch (...) {
  }
}

std::filesystem::path help_path() { return settings::folders().res_dir / HELP_FILE; }

void open_help() {
  try {
    open_help(help_path());
  } catch (...) {
  }
}

void open_help(std::filesystem::path const& file) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) platform::open_path(file);
}

}  // namespace vellomi::shell
