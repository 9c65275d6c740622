/*
 * Reads the process environment and answers small questions about running programs: the PATH-style
 * separator, a program's file name, which needs no suffix here, and whether a file can be
 * executed.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

extern char** environ;

namespace vellomi::platform {

std::vector<std::string> environment_entries() {
  std::vector<std::string> out;
  // environ itself may be null, for instance after clearenv, and the list ends with a null
  // pointer.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::optional<std::string> environment_value(std::string const& name) {
  char const* value = std::getenv(name.c_str());
  // Unset gives nullopt, while a variable set to nothing gives an empty string.
  if (!value) return std::nullopt;
  return std::string(value);
}

char path_list_separator() { return ':'; }

std::string program_file_name(std::string const& name) { return name; }

bool is_executable_file(std::filesystem::path const& path) {
  std::error_code ec;
  // The regular-file test is needed because X_OK on a folder only means it may be entered.
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace vellomi::platform
