/*
 * Finds a video id in free text by looking for address markers followed by an exact 11-character
 * id, and hands time formatting to the platform layer.
 */
#include "comments/records.h"

#include "core/text.h"
#include "platform/local_time.h"

namespace vellomi::comments {

namespace {

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Exactly 11 id characters at `at`: the 12th must not be one.
bool id_at(std::string_view text, std::size_t at) {
  if (at + 11 > text.size()) return false;
  for (std::size_t i = at; i < at + 11; ++i)
    if (!is_id_char(text[i])) return false;
  return at + 11 == text.size() || !is_id_char(text[at + 11]);
}

}  // namespace

std::string video_id_of(std::string_view url, std::string_view short_host) {
  std::string const text = trim(url);
  std::string const short_link = std::string(short_host) + "/";
  std::string_view const markers[] = {"v=", "/shorts/", short_link, "/embed/", "/live/"};
  std::string_view const view = text;
  // The leftmost marker with a valid id wins, and a failed one does not end the search: in
  // "v=abc&v=ABCDEFGHIJK" the first check stops at '&' and the second "v=" yields ABCDEFGHIJK.
  for (std::size_t at = 0; at < view.size(); ++at) {
    for (auto marker : markers) {
      if (view.substr(at, marker.size()) == marker && id_at(view, at + marker.size()))
        return std::string(view.substr(at + marker.size(), 11));
    }
  }
  // Without a marker, an id counts only when it is the whole trimmed text.
  if (view.size() == 11 && id_at(view, 0)) return text;
  return "";
}

std::string local_time_text(std::int64_t unix_seconds, char const* format) {
  return platform::local_time_text(unix_seconds, format);
}

}  // namespace vellomi::comments
