#pragma once
// The work a job does once it holds its URL lock and a slot.
#include <optional>
#include <string>
#include <vector>

#include "jobs/job.h"

namespace vellomi::jobs {

// The work inside the slot.
void _download_locked(Job& job);
// The media step.
void _media(Job& job);
// One yt-dlp run: its exit code, or none when the job was canceled first.
std::optional<int> _run_ytdlp(Job& job, std::vector<std::string> const& args);
bool _video_missing(Job const& job);
// The outcome decision after the file steps (exit code of the last run).
void decide_outcome(Job& job, std::optional<int> last_code);

// Seconds to wait before the transient retry (tests shorten it).
extern double TRANSIENT_WAIT;

}  // namespace vellomi::jobs
