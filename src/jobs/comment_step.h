#pragma once
// The comment step of a download job: collects through comments::fetch with
// the job's options and callbacks, writes the workbook and the text file into
// the job's folder, and keeps the job's progress, phase, files, notes and
// final state current.
#include <string>

#include "jobs/job.h"
#include "jobs/outcome.h"
#include "settings/program_settings.h"

namespace vellomi::jobs {

// Runs on the job's thread inside its turn and slot, after the caller set
// the progress band (65–100 after a media step, else 0–100). With
// `add_files` the two files join the media step's files, else they replace
// the list. Answers how the job ends ("done", "error" or "canceled") without
// writing it, so a caller with more to say writes the ending once; a failure
// other than a collection failure or a storage failure escapes to the runner.
// The program's settings give the tools' folders, the services and the name
// index the files are placed by.
Outcome comment_outcome(Job& job, settings::ProgramSettings& settings, bool add_files);
// The same, ending the job with that outcome.
void run_comment_step(Job& job, settings::ProgramSettings& settings, bool add_files);

// The limit of threads from the option `comment_max`: at least 1, 500 when
// absent, 0 or not a number.
int comment_limit(Json const& value);

// "{stem} - 댓글" of a title, the base name of both comment files.
std::string comment_stem(std::string const& title);

}  // namespace vellomi::jobs
