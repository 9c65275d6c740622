/*
 * Prints a job state to a stream as its state_text() word.
 */
#include "jobs/job_state.h"

#include <ostream>

namespace vellomi::jobs {

std::ostream& operator<<(std::ostream& out, JobState state) { return out << state_text(state); }

}  // namespace vellomi::jobs
