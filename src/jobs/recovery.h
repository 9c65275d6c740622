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

// Given the exit code of the last run, returns the exit code of the last run
// made (unchanged when there was nothing to recover). The pauses are
// `parts.timings.recover_waits` (a 403 uses all of them, a missing format
// only the last); before the last run comes `parts.engine_update`.
std::optional<int> auto_recover(Job& job, std::optional<int> code, WorkParts const& parts);
// Waits `seconds`, or less when the job is canceled meanwhile; false when it was.
bool nap(Job& job, double seconds);

}  // namespace vellomi::jobs
