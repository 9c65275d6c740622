#include "settings/notices.h"

#include "core/text.h"

namespace vellomi::settings {

std::string join_notes(std::vector<std::string> const& parts) {
  std::vector<std::string> heads, tails;
  for (auto const& part : parts) {
    std::string text = trim(part);
    if (text.empty()) continue;
    auto cut = text.find("\n\n");
    std::string head = trim(text.substr(0, cut));
    std::string tail = cut == std::string::npos ? std::string() : trim(text.substr(cut + 2));
    if (!head.empty()) heads.push_back(head);
    if (!tail.empty()) tails.push_back(tail);
  }
  std::string out = join(heads, " ");
  if (!tails.empty()) out += "\n\n" + join(tails, "\n\n");
  return trim(out);
}

}  // namespace vellomi::settings
