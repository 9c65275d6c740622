#pragma once
// Subtitle file names and languages: which files are the program's own
// subtitles ("{title}.{lang}.srt"), which video they belong to, and in which
// language they are. Narrow on purpose: a user's "lecture.srt" or
// "Learn Node.js.srt" beside the videos is never taken or deleted.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace vellomi::subtitles {

// The program's subtitle languages, best first. Every other list (the tags
// asked of yt-dlp, the rank of a kept file, the rank of a track inside a
// video, the code written into one) is read from this table.
struct SubLanguage {
  std::string_view primary;  // primary subtag, lower case
  std::string_view iso;      // ISO 639-2, as written into the MP4
  std::string_view name;     // display name in the track title
  std::array<std::string_view, 4> tags;  // asked of yt-dlp, best first; "" pads
};

inline constexpr SubLanguage SUB_LANGUAGES[] = {
    {"ko", "kor", "한국어", {"ko", "ko-orig", "ko-KR", ""}},
    {"en", "eng", "English", {"en", "en-orig", "en-US", "en-GB"}},
};

namespace detail {
constexpr std::size_t tag_count() {
  std::size_t n = 0;
  for (auto const& lang : SUB_LANGUAGES)
    for (auto tag : lang.tags)
      if (!tag.empty()) ++n;
  return n;
}
constexpr std::array<std::string_view, tag_count()> all_tags() {
  std::array<std::string_view, tag_count()> out{};
  std::size_t i = 0;
  for (auto const& lang : SUB_LANGUAGES)
    for (auto tag : lang.tags)
      if (!tag.empty()) out[i++] = tag;
  return out;
}
}  // namespace detail

// Requested from yt-dlp and, in this order, the preference for the one kept.
inline constexpr auto SUB_LANGS = detail::all_tags();

// Languages a user may pick beyond the default ones: the code written into
// the MP4 and the name in the track's title. Any other picked language is
// written as "und" with no name.
struct OtherLanguage {
  std::string_view primary;
  std::string_view iso;
  std::string_view name;
};
inline constexpr OtherLanguage OTHER_LANGUAGES[] = {
    {"ja", "jpn", "日本語"},      {"zh", "zho", "中文"},         {"es", "spa", "Español"},
    {"fr", "fra", "Français"},    {"de", "deu", "Deutsch"},      {"ru", "rus", "Русский"},
    {"pt", "por", "Português"},   {"it", "ita", "Italiano"},     {"vi", "vie", "Tiếng Việt"},
    {"th", "tha", "ไทย"},         {"id", "ind", "Indonesia"},    {"ar", "ara", "العربية"},
    {"hi", "hin", "हिन्दी"},        {"tr", "tur", "Türkçe"},       {"nl", "nld", "Nederlands"},
    {"pl", "pol", "Polski"},      {"uk", "ukr", "Українська"},   {"ms", "msa", "Melayu"},
};

// Rank of any ISO code not in the table, the empty one included.
inline constexpr int ISO_RANK_OTHER = 9;

// The whole tag must match.
inline constexpr char LANG_TAG_PATTERN[] = "^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})?(-orig)?$";

// (iso code, display name) of a primary subtag, from SUB_LANGUAGES, then
// OTHER_LANGUAGES; ("und", "") when in neither.
std::pair<std::string, std::string> iso_of(std::string_view primary);
// Position of an ISO code in the table; ISO_RANK_OTHER when unlisted.
int iso_rank(std::string_view iso);

inline constexpr std::string_view VIDEO_EXT[] = {".avi", ".mkv", ".mov", ".mp4", ".webm"};
inline constexpr std::string_view SUB_EXT[] = {".ass", ".srt", ".vtt"};
// What a sound-only download leaves.
inline constexpr std::string_view AUDIO_EXT[] = {".m4a", ".mp3"};

// Lower-cased last suffix of a path (".mp4"), "" when there is none.
std::string lower_ext(std::filesystem::path const& path);
bool has_video_ext(std::filesystem::path const& path);
bool has_sub_ext(std::filesystem::path const& path);
bool has_audio_ext(std::filesystem::path const& path);

// The name that ties a subtitle file to its video: the stem without a
// trailing tag of the program's languages ("제목.ko-orig.srt" → "제목"), or
// of the language the user picked ("제목.ja.srt" → "제목" with picked "ja";
// compared without regard to case).
std::string base_stem(std::filesystem::path const& path, std::string_view picked = {});
// ".srt" or ".vtt" and the name carries one of the program's language tags
// or the picked one.
bool is_app_sub(std::filesystem::path const& path, std::string_view picked = {});
// The tag's primary subtag, lower case ("" when the stem holds no ".").
std::string sub_lang_of(std::filesystem::path const& path);
// The tag matches LANG_TAG_PATTERN.
bool is_lang_tag(std::string_view tag);

// The longest language a user may pick.
inline constexpr std::size_t PICKED_LANG_MAX = 35;
// A language the user picked, as yt-dlp may get it: letters, digits and
// single "-" between them ("ja", "pt-BR", "en-orig"), never a pattern
// ("all", ".*", "ko,en"), since yt-dlp reads its list as regular expressions.
bool is_picked_lang(std::string_view tag);

}  // namespace vellomi::subtitles
