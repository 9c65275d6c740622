#pragma once
// The search behind find_tool, with its inputs open for tests.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/folders.h"

namespace vellomi::tools {

// user_bin, res_dir/bin, app_dir/bin, app_dir, in that order.
std::vector<std::filesystem::path> tool_dirs(settings::Folders const& folders);

// First regular file `name` in dirs, else the first executable one in the
// folders of search_path (separated by platform::path_list_separator()).
std::optional<std::filesystem::path> find_tool_in(std::string const& name,
                                                  std::vector<std::filesystem::path> const& dirs,
                                                  std::optional<std::string> const& search_path);

}  // namespace vellomi::tools
