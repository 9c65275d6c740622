#pragma once
// The entries of a folder without throwing: what could be read before an
// error, nothing for a folder that is missing or cannot be opened.
#include <filesystem>
#include <system_error>
#include <vector>

namespace vellomi {

inline std::vector<std::filesystem::path> folder_entries(std::filesystem::path const& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

}  // namespace vellomi
