/*
 * Reads the language tag at the end of a subtitle's file name and uses it to tie the file to its
 * video. base_stem does the central work: it cuts a recognised tag off the stem, and is_app_sub
 * only asks whether something was cut. The language lookups read the tables in the header, and the
 * tag checks use RE2 patterns compiled on first use. The functions share no other state and look
 * only at names, never at the disk.
 */
#include "subtitles/names.h"

#include <re2/re2.h>

#include <algorithm>

#include "core/text.h"
#include "core/utf8_path.h"

namespace vellomi::subtitles {
namespace {

namespace fs = std::filesystem;

std::string stem_of(fs::path const& path) { return path_to_utf8(path.stem()); }

// "ko-KR" is compared as "ko"; without a "-" the whole tag is compared.
bool primary_is_ours(std::string_view tag) {
  std::string primary = lower_ascii(tag.substr(0, tag.find('-')));
  for (auto const& lang : SUB_LANGUAGES)
    if (primary == lang.primary) return true;
  return false;
}

}  // namespace

std::pair<std::string, std::string> iso_of(std::string_view primary) {
  for (auto const& lang : SUB_LANGUAGES)
    if (lang.primary == primary) return {std::string(lang.iso), std::string(lang.name)};
  for (auto const& lang : OTHER_LANGUAGES)
    if (lang.primary == primary) return {std::string(lang.iso), std::string(lang.name)};
  return {"und", ""};
}

// Gives "kor" 0, "eng" 1 and "jpn" 9, as OTHER_LANGUAGES is not ranked. The table must stay
// shorter than ISO_RANK_OTHER for listed codes to rank ahead of the rest.
int iso_rank(std::string_view iso) {
  int rank = 0;
  for (auto const& lang : SUB_LANGUAGES) {
    if (lang.iso == iso) return rank;
    ++rank;
  }
  return ISO_RANK_OTHER;
}

std::string lower_ext(fs::path const& path) { return lower_ascii(path_to_utf8(path.extension())); }

bool has_video_ext(fs::path const& path) {
  std::string ext = lower_ext(path);
  return std::find(std::begin(VIDEO_EXT), std::end(VIDEO_EXT), ext) != std::end(VIDEO_EXT);
}

bool has_sub_ext(fs::path const& path) {
  std::string ext = lower_ext(path);
  return std::find(std::begin(SUB_EXT), std::end(SUB_EXT), ext) != std::end(SUB_EXT);
}

bool has_audio_ext(fs::path const& path) {
  std::string ext = lower_ext(path);
  return std::find(std::begin(AUDIO_EXT), std::end(AUDIO_EXT), ext) != std::end(AUDIO_EXT);
}

bool is_lang_tag(std::string_view tag) {
  static RE2 const re(LANG_TAG_PATTERN);
  return RE2::FullMatch(re2::StringPiece(tag.data(), tag.size()), re);
}

bool is_picked_lang(std::string_view tag) {
  if (tag.empty() || tag.size() > PICKED_LANG_MAX) return false;
  static RE2 const re("[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*");
  // "all" would ask for every language, the bulk fetch that draws refusals.
  if (lower_ascii(tag) == "all") return false;
  return RE2::FullMatch(re2::StringPiece(tag.data(), tag.size()), re);
}

std::string base_stem(fs::path const& path, std::string_view picked) {
  std::string stem = stem_of(path);
  auto dot = stem.rfind('.');
  if (dot == std::string::npos) return stem;
  std::string_view head(stem.data(), dot);
  std::string_view tag(stem.data() + dot + 1, stem.size() - dot - 1);
  // A name such as ".ko.srt" would leave an empty title, so its stem stays whole.
  if (head.empty()) return stem;
  // The pattern alone is too wide: the "js" of "Learn Node.js.srt" matches it, and only the
  // primary subtag check keeps that name whole.
  if (is_lang_tag(tag) && primary_is_ours(tag)) return std::string(head);
  if (!picked.empty() && is_picked_lang(picked) && lower_ascii(tag) == lower_ascii(picked))
    return std::string(head);
  return stem;
}

bool is_app_sub(fs::path const& path, std::string_view picked) {
  std::string ext = lower_ext(path);
  if (ext != ".srt" && ext != ".vtt") return false;
  // The stems differ only when base_stem removed a tag.
  return base_stem(path, picked) != stem_of(path);
}

// Does not check that the tag is a language: "Learn Node.js.srt" gives "js". Test the name with
// is_app_sub first where that matters.
std::string sub_lang_of(fs::path const& path) {
  std::string stem = stem_of(path);
  auto dot = stem.rfind('.');
  if (dot == std::string::npos) return "";
  std::string tag = stem.substr(dot + 1);
  return lower_ascii(tag.substr(0, tag.find('-')));
}

}  // namespace vellomi::subtitles
