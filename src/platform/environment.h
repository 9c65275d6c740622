#pragma once
// The program's environment and the shell's command lookup rules. Names and
// values are UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellomi::platform {

// A copy of the whole environment as "NAME=value" entries.
std::vector<std::string> environment_entries();

// The value of one variable; nullopt when it is not set.
std::optional<std::string> environment_value(std::string const& name);

// What separates the folders in PATH.
char path_list_separator();

// The file name of the program called `name` here: "ffmpeg.exe" on Windows,
// "ffmpeg" elsewhere.
std::string program_file_name(std::string const& name);

// True when `path` is a regular file the shell would run as a command.
bool is_executable_file(std::filesystem::path const& path);

}  // namespace vellomi::platform
