#include "platform/name_length.h"

namespace vellomi::platform {
namespace {

// The UTF-16 units of the character whose UTF-8 form starts with this byte.
std::size_t units_of(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t name_limit() { return 255; }

std::size_t name_length(std::string_view utf8_name) {
  std::size_t units = 0;
  for (unsigned char c : utf8_name)
    if (!continuation(c)) units += units_of(c);
  return units;
}

std::string cut_name(std::string_view utf8_name, std::size_t units) {
  std::size_t used = 0, end = 0;
  for (std::size_t i = 0; i < utf8_name.size();) {
    auto lead = static_cast<unsigned char>(utf8_name[i]);
    std::size_t next = i + 1;
    while (next < utf8_name.size() && continuation(static_cast<unsigned char>(utf8_name[next]))) ++next;
    if (used + units_of(lead) > units) break;
    used += units_of(lead);
    end = i = next;
  }
  return std::string(utf8_name.substr(0, end));
}

// A byte never makes more than one unit, so a cut in bytes never goes over.
std::size_t bytes_within(std::size_t units) { return units; }

}  // namespace vellomi::platform
