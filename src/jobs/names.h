#pragma once
// Which video a saved file holds, so that two videos of one title never
// share a file: yt-dlp writes "{title} [{id}]" (apart while both are written);
// afterwards the first video of a title takes the plain name "{title}", a
// later one keeps its id. A small index in the data folder remembers which
// video each plain or id name holds; a file it knows nothing about is taken
// as the video the title names, as yt-dlp itself would. The index lives in
// the data folder of the program's settings and is read and written under
// their naming lock.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job.h"
#include "settings/program_settings.h"

namespace vellomi::jobs {

inline constexpr char NAME_INDEX_NAME[] = "names.json";

// The stem of the file this job's address was saved as in its folder, when
// the index knows one that still exists.
std::optional<std::string> known_stem(settings::ProgramSettings& settings, Job const& job);
// Who a video is: yt-dlp's extractor key and id, and for the generic
// extractor (whose ids are only page names) its page address too. Empty
// without an id.
std::string video_identity(std::string const& extractor_key, std::string const& id, std::string const& page);
// The YouTube id an address names ("" when it names none); `short_host` is
// the host of YouTube's short links.
std::string youtube_id_of(std::string const& url, std::string const& short_host);
// The video file the index knows in the job's folder as the one its address
// names (only a YouTube address says so before a run), when it is still a
// regular file there.
std::optional<std::filesystem::path> known_video(settings::ProgramSettings& settings, Job const& job);
// A video file in `folder` (resolved) that the index knows as the one
// `url` names: by its YouTube id, or for another address by the page the
// video was taken from. Only a regular file still there counts.
std::optional<std::filesystem::path> saved_video_of(settings::ProgramSettings& settings, std::string const& url,
                                                    std::filesystem::path const& folder);
// What a run need not fetch: the videos of the address the folder holds
// already (known by who they are), and when only some are, the entries
// still to fetch ("2,5", for --playlist-items). A YouTube address says who
// it is; a re-run of any other address asks yt-dlp's flat listing first.
struct Known {
  std::vector<std::filesystem::path> files;
  bool all = false;   // nothing is left to fetch
  std::string items;  // else, when not empty: the entries to fetch
};
inline constexpr std::size_t LISTING_CAP_BYTES = 8 * 1024 * 1024;
Known known_before_run(settings::ProgramSettings& settings, Job& job);

// Moves a file the engine made in the job's work folder into its download
// folder as "{stem}{rest}" for the first stem whose name is free or whose
// file the index knows as this same video (then replaced); else beside the
// last one with a number. The index learns where it went.
std::filesystem::path place_for_video(settings::ProgramSettings& settings, Job const& job,
                                      std::filesystem::path const& made, std::vector<std::string> const& stems,
                                      std::string const& rest, std::string const& id, std::string const& identity);

// The output template of the job's runs: "{title} [{id}]" for every entry.
std::string name_template(Job const& job);
// After yt-dlp's runs, before the file steps: every "{title} [{id}]" file of
// the job takes its plain name when that is free or holds the same video
// (then the fresh copy goes); the job's paths follow. The index learns
// every video file the job now has.
void settle_names(settings::ProgramSettings& settings, Job& job);

}  // namespace vellomi::jobs
