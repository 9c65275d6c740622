#pragma once
// Whole-file reads and replace-by-rename writes.
#include <filesystem>
#include <optional>
#include <string>

namespace vellomi::settings {

// Writes the bytes to "{path}.{random}.vellomi-tmp" beside the file, flushes
// them and renames that over `path` in one step; the temporary file is removed
// on failure. Throws OSError.
void write_file_atomic(std::filesystem::path const& path, std::string const& bytes);

// The whole file, or nullopt when it is missing or cannot be read.
std::optional<std::string> read_file_bytes(std::filesystem::path const& path);

}  // namespace vellomi::settings
