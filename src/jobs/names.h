#pragma once
// Which video a saved file holds, so that two videos of one title never
// share a file: yt-dlp writes "{title} [{id}]" (apart while both are written);
// afterwards the first video of a title takes the plain name "{title}", a
// later one keeps its id. A small index in the data folder remembers which
// video each plain or id name holds; a file it knows nothing about is taken
// as the video the title names, as yt-dlp itself would.
#include <filesystem>
#include <optional>
#include <string>

#include "jobs/job.h"

namespace vellomi::jobs {

inline constexpr char NAME_INDEX_NAME[] = "names.json";

// The stem of the file this job's address was saved as in its folder, when
// the index knows one that still exists.
std::optional<std::string> known_stem(Job const& job);
// The video file the index knows for this job's address in its folder, when
// it is still a regular file there.
std::optional<std::filesystem::path> known_video(Job const& job);
// The output template of the job's next run: its known name, or the usual one.
std::string name_template(Job const& job);
// After yt-dlp's runs, before the file steps: every "{title} [{id}]" file of
// the job takes its plain name when that is free or holds the same video
// (then the fresh copy goes); the job's paths follow. The index learns
// every video file the job now has.
void settle_names(Job& job);

}  // namespace vellomi::jobs
