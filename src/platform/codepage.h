#pragma once
// The legacy Korean code page that tools write on systems set up in Korean.
#include <optional>
#include <string>
#include <string_view>

namespace vellomi::platform {

// Strict code page 949 to UTF-8: nullopt when any sequence is invalid or cut
// short, or when the converter is not available.
std::optional<std::string> cp949_to_utf8(std::string_view raw);

}  // namespace vellomi::platform
