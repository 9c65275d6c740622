#pragma once
// Paths to and from the program's text, which is UTF-8 everywhere. Going
// through char8_t keeps the conversion away from the C locale, which on some
// platforms would read the bytes in the system's code page instead.
#include <filesystem>
#include <string>
#include <string_view>

namespace vellomi {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(std::filesystem::path const& path);

}  // namespace vellomi
