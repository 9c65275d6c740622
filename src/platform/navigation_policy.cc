#include "platform/navigation_policy.h"

#include <cctype>

namespace vellomi::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast keeps bytes above 127 from reaching tolower() as negative values, which is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string origin_of(std::string_view address) {
  auto colon = address.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme = lower(address.substr(0, colon));
  if (scheme != "http" && scheme != "https") return {};
  auto rest = address.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  auto authority = rest.substr(0, rest.find_first_of("/\\?#"));
  // User information never names the host: "http://127.0.0.1:80@elsewhere/" is elsewhere.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    // The brackets stay in the host, so an IPv6 literal's own colons are not taken for the port's:
    // "[::1]:8080" gives "[::1]" and "8080".
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {};
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return {};
  unsigned long number = scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return {};
      number = number * 10 + static_cast<unsigned long>(c - '0');
      // Tested after each digit, so the number never passes 655359 and cannot overflow.
      if (number > 65535) return {};
    }
  }
  return scheme + "://" + lower(host) + ":" + std::to_string(number);
}

NavigationChoice decide_navigation(std::string_view app_address, std::string_view target, bool user_initiated) {
  std::string app = origin_of(app_address);
  std::string there = origin_of(target);
  if (there.empty()) return NavigationChoice::refuse;
  if (!app.empty() && there == app) return NavigationChoice::stay;
  return user_initiated ? NavigationChoice::open_outside : NavigationChoice::refuse;
}

std::string window_title_for(std::string_view base_title, std::string_view page_title) {
  // find() matches an empty text anywhere, so without the first test an empty base title would let
  // any page title through.
  if (!base_title.empty() && page_title.find(base_title) != std::string_view::npos) return std::string(page_title);
  return std::string(base_title);
}

std::vector<MenuEntry> context_menu_entries(bool editable, bool has_selection) {
  if (editable)
    return {{EditAction::cut, "잘라내기"},
            {EditAction::copy, "복사"},
            {EditAction::paste, "붙여넣기"},
            {EditAction::select_all, "모두 선택"}};
  if (has_selection) return {{EditAction::copy, "복사"}};
  return {};
}

}  // namespace vellomi::platform
