#pragma once
// Subtitle file names and languages: which files are the program's own
// subtitles ("{title}.{lang}.srt"), which video they belong to, and in which
// language they are. Narrow on purpose: a user's "lecture.srt" or
// "Learn Node.js.srt" beside the videos is never taken or deleted.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace vellomi::subtitles {

// Requested from yt-dlp and, in this order, the preference for the one kept.
inline constexpr std::string_view SUB_LANGS[] = {"ko", "ko-orig", "ko-KR", "en",
                                                  "en-orig", "en-US", "en-GB"};
// Primary subtags of SUB_LANGS, lower case.
inline constexpr std::string_view _SUB_PRIMARY[] = {"ko", "en"};
// The whole tag must match.
inline constexpr char _LANG_TAG[] = "^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})?(-orig)?$";

// The name that ties a subtitle file to its video: the stem without a
// trailing tag of the program's languages ("제목.ko-orig.srt" → "제목").
std::string base_stem(std::filesystem::path const& path);
// ".srt" or ".vtt" and the name carries one of the program's language tags.
bool is_app_sub(std::filesystem::path const& path);
// The tag's primary subtag, lower case ("" when the stem holds no ".").
std::string sub_lang_of(std::filesystem::path const& path);
// The tag matches _LANG_TAG.
bool is_lang_tag(std::string_view tag);

}  // namespace vellomi::subtitles
