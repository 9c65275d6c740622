/*
 * Names, creates and clears a job's private folder, tests whether a path belongs to the job, and
 * moves finished files out under a free name. The path tests look at an entry itself before
 * resolving its parents, so a link is refused rather than followed. Removal reports nothing to the
 * caller, while creating and moving can throw.
 */
#include "jobs/work_folder.h"

#include <system_error>

#include "core/errors.h"
#include "core/utf8_path.h"
#include "jobs/job.h"
#include "platform/files.h"
#include "settings/files.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;

bool ends_with(std::string const& text, std::string const& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// symlink_status does not follow a link, so a link to a regular file gives false, as does a path
// that cannot be read.
bool is_regular_entry(fs::path const& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// `path` lies in `folder` or below it (both already resolved).
bool under(fs::path const& path, fs::path const& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/a/bc" does not count as lying under "/a/b".
    if (p == path.end() || *p != *f) return false;
  }
  // The folder itself does not count: something must remain of the path after the folder's part.
  return p != path.end();
}

}  // namespace

fs::path work_folder(Job const& job) { return job.outdir() / path_from_utf8(WORK_PREFIX + job.id); }

fs::path make_work_folder(Job const& job) {
  fs::path work = work_folder(job);
  platform::make_own_folder(work);
  return work;
}

void remove_work_folder(Job const& job) {
  std::error_code ec;
  fs::path work = work_folder(job);
  // A real directory goes with its contents; for a link only the link goes. Errors land in ec and
  // are dropped, so the folder may outlive the call.
  if (fs::symlink_status(work, ec).type() == fs::file_type::directory)
    fs::remove_all(work, ec);
  else if (fs::is_symlink(fs::symlink_status(work, ec)))
    fs::remove(work, ec);
}

void remove_work_folder_if_empty(Job const& job) {
  std::error_code ec;
  fs::path work = work_folder(job);
  if (fs::symlink_status(work, ec).type() == fs::file_type::directory && fs::is_empty(work, ec) && !ec)
    fs::remove(work, ec);
}

// Examples: "clip.mp4.part-Frag7" matches by its middle, "clip.temp.mp4" because its stem
// "clip.temp" ends in ".temp".
bool is_partial_name(std::string const& name) {
  if (ends_with(name, ".part") || ends_with(name, ".ytdl") || name.find(".part-Frag") != std::string::npos)
    return true;
  fs::path p = path_from_utf8(name);
  std::string stem = path_to_utf8(p.stem());
  return Job::is_intermediate(p) || ends_with(stem, ".temp");
}

bool file_inside(fs::path const& path, fs::path const& folder) {
  // Must come before canonical, which would follow a link and then judge its target.
  if (!is_regular_entry(path)) return false;
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  return under(real, base);
}

bool entry_of_job(Job const& job, fs::path const& path) {
  std::error_code ec;
  auto type = fs::symlink_status(path, ec).type();
  if (type == fs::file_type::not_found || type == fs::file_type::symlink) return false;
  // Only the parent is resolved, so the entry keeps its own name. For "sub/a.mp4" the parent is
  // "sub", which equals neither folder.
  fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec) return false;
  for (fs::path const& folder : {job.outdir(), work_folder(job)}) {
    fs::path real = fs::canonical(folder, ec);
    // A folder that does not resolve, such as a work folder already removed, is passed over.
    if (!ec && real == parent) return true;
  }
  return false;
}

bool job_file(Job const& job, fs::path const& path) {
  return file_inside(path, job.outdir()) || file_inside(path, work_folder(job));
}

fs::path move_out(fs::path const& from, fs::path const& folder, std::vector<std::string> const& stems,
                  std::string const& rest) {
  if (stems.empty()) throw ValueError("no name to move to");
  // The move itself reports a taken name, so there is no separate existence check. Stems "a" and
  // "b" with rest ".mp4" try "a.mp4", "b.mp4", then "b (2).mp4" up to "b (9999).mp4".
  for (auto const& stem : stems) {
    fs::path to = folder / path_from_utf8(stem + rest);
    if (platform::move_no_replace(from, to)) return to;
  }
  for (int n = 2; n < 10000; ++n) {
    fs::path to = folder / path_from_utf8(stems.back() + " (" + std::to_string(n) + ")" + rest);
    if (platform::move_no_replace(from, to)) return to;
  }
  throw OSError("no free name for " + path_to_utf8(from.filename()));
}

fs::path move_over_or_beside(fs::path const& from, fs::path const& to) {
  if (settings::place_file(from, to)) return to;
  return move_out(from, to.parent_path(), {path_to_utf8(to.stem())}, path_to_utf8(to.extension()));
}

}  // namespace vellomi::jobs
