#pragma once
// Removal of leftovers that killed child processes leave behind: remux
// temporaries in the download folder and the engine's unpack folders
// (UNPACK_PREFIX and digits) in the temporary folders. Every failure here is silent.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vellomi::settings {

inline constexpr char TMP_SUFFIX[] = ".vellomi-tmp";
// A job's private work folder in its download folder: WORK_PREFIX + job id.
inline constexpr char WORK_PREFIX[] = ".vellomi-work-";
// The name yt-dlp's bundled runtime gives its unpack folders: an underscore
// and "MEI", then digits. Written in two pieces so the name never reads as
// an identifier of the compiler's.
inline constexpr char UNPACK_PREFIX[] = "_" "MEI";
// Added to an unpack folder's name just before it is deleted, so a deletion
// that stopped halfway is finished by the next sweep.
inline constexpr char MEI_TOMB[] = ".vellomi-del";
inline constexpr long long FRAGMENT_MAX_BYTES = 5242880;

// Deletes the regular files directly in `outdir` whose names end with
// TMP_SUFFIX; answers how many were deleted.
int sweep_tmp(std::filesystem::path const& outdir);

// Removes the work folders directly in `outdir` whose job id is not in
// `listed` (a link at such a name goes, not what it points at); answers how
// many went.
int sweep_work_folders(std::filesystem::path const& outdir, std::set<std::string> const& listed);

// Removes the engine's unpack folders that nothing uses any more; answers how
// many were removed. Ages are counted from each folder's creation.
int sweep_ytdlp_temp(double min_age = 60, double fragment_age = 600);

// Deletes a file, retrying with waits of 0.25 s × try; true when it is gone.
bool unlink_retry(std::filesystem::path const& p, int tries = 6);

// The temporary folders to sweep: $TMPDIR, $TMP, $TEMP (unset, empty and
// repeated values left out); the system temporary folder when none is set,
// since that is where the engine unpacks itself then.
std::vector<std::filesystem::path> temp_bases();
// True when it is the engine's unpack folder ("yt_dlp_ejs", or a licence file
// that names yt-dlp). Whether one is still in use is platform::folder_in_use.
bool mei_is_engine(std::filesystem::path const& folder);
// True when it is an unpacking that stopped before any runtime was in place:
// no runtime or marker file and at most FRAGMENT_MAX_BYTES in all.
bool mei_is_dead_fragment(std::filesystem::path const& folder);

}  // namespace vellomi::settings
