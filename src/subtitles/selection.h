#pragma once
// One subtitle file per video, and the languages of the subtitle streams
// already inside a video file.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/folders.h"
#include "subtitles/names.h"

namespace vellomi::subtitles {

// Rank of a subtitle tag not in SUB_LANGS (after every listed one).
inline constexpr int UNLISTED_RANK = static_cast<int>(SUB_LANGS.size());
// How much older than the job an SRT may be and still be this job's result.
inline constexpr double FRESH_SLACK = 2.0;

// A path as ffmpeg and ffprobe get it: absolute, so no file name is read as
// an option ("-x.mp4") or a protocol ("http:…").
std::string path_arg(std::filesystem::path const& p);

// The languages of the subtitle streams inside a video, one per stream ("" for
// one without a language); absent when neither ffprobe nor ffmpeg (looked for
// with `folders`) can tell.
std::optional<std::vector<std::string>> sub_streams(settings::Folders const& folders,
                                                    std::filesystem::path const& video);

// The stream list from ffprobe's "index,language" lines.
std::vector<std::string> parse_probe_streams(std::string_view output);
// The stream list from the stream descriptions ffmpeg prints for "-i";
// absent when the output holds no "Stream #" at all.
std::optional<std::vector<std::string>> parse_ffmpeg_streams(std::string_view output);

// Position of a subtitle file's tag in SUB_LANGS (exact, case-sensitive);
// UNLISTED_RANK when it is not there. The language the user picked comes
// before all of them (compared without regard to case).
int sub_rank(std::filesystem::path const& path, std::string_view picked = {});
// The rank of the picked language.
inline constexpr int PICKED_RANK = -1;

// The languages asked of yt-dlp ("--sub-langs"): the picked one alone when
// there is one, else SUB_LANGS, best first, joined by ",". Each is a plain
// tag: yt-dlp never gets a pattern, so translated captions are never fetched
// in bulk. Throws std::invalid_argument for a picked text that is not a tag.
std::string sub_langs_arg(std::string_view picked = {});

struct KeptSubs {
  std::vector<std::string> files;    // the list without the dropped ones
  std::vector<std::string> dropped;  // deleted (or already gone)
  int legacy = 0;                    // deleted ones that were in `adopted`
};

// Deletes all but the best subtitle file of each video. `adopted`: files an
// earlier download left that this one took over; `picked`: the language the
// user chose, kept before every other.
KeptSubs keep_one_sub(std::vector<std::string> const& files,
                      std::set<std::string> const& adopted, std::string_view picked = {});

// The list with reported WebVTT files replaced by their fresh SRT conversions
// (the WebVTT deleted) and files that no longer exist dropped. `created`: the
// job's start, seconds since the epoch.
std::vector<std::string> tidy_subs(std::vector<std::string> const& files, double created);

}  // namespace vellomi::subtitles
