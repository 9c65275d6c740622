/*
 * Copies bytes between UTF-8 strings and filesystem paths by pointer and length, so neither
 * direction needs a terminating null.
 */
#include "core/utf8_path.h"

namespace vellomi {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<char8_t const*>(utf8.data()), utf8.size()));
}

std::string path_to_utf8(std::filesystem::path const& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<char const*>(text.data()), text.size());
}

}  // namespace vellomi
