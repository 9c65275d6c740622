#pragma once
// Automatic recovery from the two refusals that usually pass by themselves:
// YouTube refusing the transfer (HTTP 403) and no usable format (mostly an
// outdated engine). Pauses, fresh runs and, before the last run, an engine
// update, all on the job's thread while it keeps its slot.
#include <optional>
#include <string>
#include <vector>

#include "jobs/job.h"
#include "jobs/work_parts.h"

namespace vellomi::jobs {

// Pauses before the recovery runs, in seconds: a 403 uses all of them, a
// missing format only the last. Tests shorten them.
extern std::vector<double> RECOVER_WAITS;
// The automatic engine update the ladder uses.
extern EngineUpdateFn ENGINE_UPDATE;

// Given the exit code of the last run, returns the exit code of the last run
// made (unchanged when there was nothing to recover).
std::optional<int> _auto_recover(Job& job, std::optional<int> code);
// The automatic engine update, abandoned (not stopped) when the job is
// canceled: "updated", "same", "failed", or "" after a cancel.
std::string _engine_update_cancelable(Job& job);
// Sleeps for seconds unless canceled first; false when the job was canceled.
bool _nap(Job& job, double seconds);

}  // namespace vellomi::jobs
