#include "platform/name_length.h"

namespace vellomi::platform {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t name_limit() { return 255; }

std::size_t name_length(std::string_view utf8_name) { return utf8_name.size(); }

std::string cut_name(std::string_view utf8_name, std::size_t units) {
  if (utf8_name.size() <= units) return std::string(utf8_name);
  std::size_t end = units;
  // Back to the first byte of the character that would be split.
  while (end > 0 && continuation(static_cast<unsigned char>(utf8_name[end]))) --end;
  return std::string(utf8_name.substr(0, end));
}

std::size_t bytes_within(std::size_t units) { return units; }

}  // namespace vellomi::platform
