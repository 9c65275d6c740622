/*
 * Holds notices for the screen and cuts, rebuilds and merges their text. Any thread may post; take
 * empties the queue under the same lock, so each notice is handed out once.
 */
#include "settings/notices.h"

#include <utility>

#include "core/text.h"

namespace vellomi::settings {
void ScreenNotices::post(std::string text) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(text));
}

std::vector<std::string> ScreenNotices::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

NoticeParts split_notice(std::string const& notice) {
  auto cut = notice.find("\n\n");
  // With no blank line the whole notice is the head.
  if (cut == std::string::npos) return {trim(notice), ""};
  return {trim(notice.substr(0, cut)), trim(notice.substr(cut + 2))};
}

std::string notice_of(std::string const& head, std::string const& detail) {
  if (detail.empty()) return head;
  return head + "\n\n" + detail;
}

std::string join_notes(std::vector<std::string> const& parts) {
  std::vector<std::string> heads, tails;
  for (auto const& part : parts) {
    std::string text = trim(part);
    if (text.empty()) continue;
    auto cut = text.find("\n\n");
    std::string head = trim(text.substr(0, cut));
    // The npos test must come first: npos + 2 wraps round to 1.
    std::string tail = cut == std::string::npos ? std::string() : trim(text.substr(cut + 2));
    if (!head.empty()) heads.push_back(head);
    if (!tail.empty()) tails.push_back(tail);
  }
  // "A\n\nx" and "B\n\ny" become "A B\n\nx\n\ny".
  std::string out = join(heads, " ");
  if (!tails.empty()) out += "\n\n" + join(tails, "\n\n");
  return trim(out);
}

}  // namespace vellomi::settings
