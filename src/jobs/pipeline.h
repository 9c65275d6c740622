#pragma once
// The work a job does once it holds its URL lock and a slot.
#include <optional>
#include <string>
#include <vector>

#include "jobs/job.h"
#include "jobs/work_parts.h"

namespace vellomi::jobs {

// The phase of a job that waits for the tools' preparation.
inline constexpr char TOOLS_PREPARING_PHASE[] = "도구를 준비하는 중";

// The work inside the slot, with the parts its owner passes.
void download_locked(Job& job, WorkParts const& parts);
// One yt-dlp run through the parts' runner: its exit code, or none when the
// job was canceled first.
std::optional<int> run_ytdlp(Job& job, std::vector<std::string> const& args, WorkParts const& parts);
// A video is wanted and no finished video file is among the job's files.
bool video_missing(Job const& job);
// The outcome decision after the file steps (exit code of the last run).
void decide_outcome(Job& job, std::optional<int> last_code);

}  // namespace vellomi::jobs
