#pragma once
// A job's private work folder inside its download folder. yt-dlp and ffmpeg
// write only there, so nothing another account plants in a shared download
// folder can redirect a write; the engine moves each finished file out with
// moves that never follow or replace what it did not mean to replace.
#include <filesystem>
#include <string>
#include <vector>

#include "settings/cleanup.h"

namespace vellomi::jobs {

class Job;

using settings::WORK_PREFIX;

// "{download folder}/.vellomi-work-{job id}".
std::filesystem::path work_folder(Job const& job);
// Makes the work folder (owner only) or takes this user's own one left by an
// earlier run of the job. Throws OSError.
std::filesystem::path make_work_folder(Job const& job);
// Removes the work folder with what it holds (a link at its name goes, not
// what it points at).
void remove_work_folder(Job const& job);
// Removes it only when nothing is left in it.
void remove_work_folder_if_empty(Job const& job);

// A partial file of a download (".part", ".ytdl", fragments, a stream before
// merging, the merge's temporary): left for a resuming retry.
bool is_partial_name(std::string const& name);

// The entry is a regular file (no link) that, with every link on its way
// followed, lies inside `folder` (itself resolved).
bool file_inside(std::filesystem::path const& path, std::filesystem::path const& folder);
// An entry (no link) directly in the job's download folder or work folder,
// those folders resolved: a file the job may delete when it is its own.
bool entry_of_job(Job const& job, std::filesystem::path const& path);
// file_inside the job's download folder or its work folder.
bool job_file(Job const& job, std::filesystem::path const& path);

// Moves a finished file into `folder` as "{stem}{rest}" for the first stem
// whose name is free, then "{last stem} (2){rest}", "(3)"…; never replaces
// an entry. Returns the path it took. Throws OSError.
std::filesystem::path move_out(std::filesystem::path const& from, std::filesystem::path const& folder,
                               std::vector<std::string> const& stems, std::string const& rest);
// Moves a finished file to `to`: over it when it is a regular file (the same
// video's, brought up to date), else to the first free name after it.
// Returns where it went. Throws OSError.
std::filesystem::path move_over_or_beside(std::filesystem::path const& from, std::filesystem::path const& to);

}  // namespace vellomi::jobs
