#pragma once
// The subtitle and adoption steps of a job: each reads what it needs from the
// job, calls the subtitle module with plain inputs and writes the results back.
#include "jobs/job.h"
#include "jobs/work_parts.h"
#include "subtitles/remux.h"

namespace vellomi::jobs {

// All of them, in their fixed order.
void file_steps(Job& job, WorkParts const& parts);

// Replaces reported WebVTT files by their fresh SRT conversions and drops
// files that no longer exist.
void tidy_subs(Job& job);
// Deletes all but the best subtitle file of each video.
void keep_one_sub(Job& job);
// For a job that asks for subtitles: the text file of every SRT, added to its files.
void make_text(Job& job);
// For a video job: the kept subtitle embedded in every target video, or every
// track taken out, each video under its lock in `parts.video_locks`.
void apply_sub_choice(Job& job, WorkParts const& parts);
// For a video job: deletes its subtitle files and puts videos first.
void drop_sidecars(Job& job);

// The notice for a failed subtitle change: a Korean head always, a bare
// system text kept below it.
std::string sub_choice_note(std::string const& failure);

// The job's side of a remux: its id, its cancel flag, its child process
// (started under its `lock`) and its phase.
subtitles::RemuxHooks remux_hooks(Job& job, double retry_wait);

}  // namespace vellomi::jobs
