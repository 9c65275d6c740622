/*
 * Lines end in a bare newline, and paths differing in case get different keys.
 */
#include "platform/file_conventions.h"

namespace vellomi::platform {

std::string_view text_line_end() { return "\n"; }

std::string same_file_key(std::string_view normal_path) { return std::string(normal_path); }

}  // namespace vellomi::platform
