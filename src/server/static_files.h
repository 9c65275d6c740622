#pragma once
// Static files of the web folder: which file a path names, and its media type.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellomi::server {

// The real path of the file that a request path (no query) names inside
// web_dir: "" and "/" name "index.html", other paths lose their leading
// slashes. nullopt unless the resolved file lies inside the resolved web_dir
// (by whole components) and is a regular file.
std::optional<std::filesystem::path> resolve_static(std::filesystem::path const& web_dir, std::string_view path);

// Media type by the file name's extension ("application/octet-stream" when
// unknown), with "; charset=utf-8" for text types and scripts.
std::string content_type_for(std::filesystem::path const& file);

}  // namespace vellomi::server
