#pragma once
// Whether a folder may be deleted without pulling files from under a
// running program.
#include <filesystem>

namespace vellomi::platform {

// True when a running process has one of the folder's files mapped or open,
// runs a program from it or works inside it. Processes this user may not
// examine are not seen.
bool folder_in_use(std::filesystem::path const& folder);

}  // namespace vellomi::platform
