#pragma once
// Names and version that every floor may show or send.

namespace vellomi {

inline constexpr char APP_NAME[] = "Vellomi";
inline constexpr char APP_VERSION[] = "4.5.2";
inline constexpr char APP_UA[] = "vellomi/4.5.2";

}  // namespace vellomi
