#pragma once
// Where the running program and the current user keep their files.
#include <filesystem>

namespace vellomi::platform {

// The real folder of the running executable (symbolic links resolved).
std::filesystem::path executable_dir();
// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path home_dir();
// The user's temporary folder: $TMPDIR when set, else /tmp.
std::filesystem::path temp_dir();
// The per-user runtime folder: $XDG_RUNTIME_DIR when it is set and is a
// folder of this user that it can write to, else temp_dir().
std::filesystem::path runtime_dir();

}  // namespace vellomi::platform
