#pragma once
// One subtitle file per video, and the languages of the subtitle streams
// already inside a video file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellomi::jobs {
class Job;
}

namespace vellomi::subtitles {

// Rank of a subtitle tag not in SUB_PRIORITY (after every listed one).
inline constexpr int UNLISTED_RANK = 7;
// How much older than the job an SRT may be and still be this job's result.
inline constexpr double FRESH_SLACK = 2.0;

// A path as ffmpeg and ffprobe get it: absolute, so no file name is read as
// an option ("-x.mp4") or a protocol ("http:…").
std::string path_arg(std::filesystem::path const& p);

// The languages of the subtitle streams inside a video, one per stream ("" for
// one without a language); absent when neither ffprobe nor ffmpeg can tell.
std::optional<std::vector<std::string>> sub_streams(std::filesystem::path const& video);

// The stream list from ffprobe's "index,language" lines.
std::vector<std::string> parse_probe_streams(std::string_view output);
// The stream list from the stream descriptions ffmpeg prints for "-i";
// absent when the output holds no "Stream #" at all.
std::optional<std::vector<std::string>> parse_ffmpeg_streams(std::string_view output);

// Position of a subtitle file's tag in SUB_PRIORITY (exact, case-sensitive);
// UNLISTED_RANK when it is not there.
int sub_rank(std::filesystem::path const& path);

// Deletes all but the best subtitle file of each video, from disk and from
// the job's files.
void keep_one_sub(jobs::Job& job);

// Replaces reported WebVTT files by their fresh SRT conversions and drops
// files that no longer exist from the job's list.
void tidy_subs(jobs::Job& job);

}  // namespace vellomi::subtitles
