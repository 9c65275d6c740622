#pragma once
// Language codes written into videos and the preference among tracks that
// are already inside one.
#include <string>
#include <string_view>
#include <utility>

namespace vellomi::subtitles {

struct IsoLang {
  std::string_view primary;
  std::string_view iso;   // ISO 639-2, as written into the MP4
  std::string_view name;  // display name in the track title
};

inline constexpr IsoLang SUB_LANG_ISO[] = {{"ko", "kor", "한국어"}, {"en", "eng", "English"}};

struct IsoRank {
  std::string_view iso;
  int rank;
};
inline constexpr IsoRank ISO_RANK[] = {{"kor", 0}, {"eng", 1}};
// Rank of any code not in ISO_RANK, the empty one included.
inline constexpr int ISO_RANK_OTHER = 9;

// (iso code, display name) of a primary subtag; ("und", "") when unlisted.
inline std::pair<std::string, std::string> iso_of(std::string_view primary) {
  for (auto const& lang : SUB_LANG_ISO)
    if (lang.primary == primary) return {std::string(lang.iso), std::string(lang.name)};
  return {"und", ""};
}

inline int iso_rank(std::string_view iso) {
  for (auto const& r : ISO_RANK)
    if (r.iso == iso) return r.rank;
  return ISO_RANK_OTHER;
}

}  // namespace vellomi::subtitles
