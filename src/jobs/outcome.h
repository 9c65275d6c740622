#pragma once
// The one writer of how a job ended: its state ("done", "error" or
// "canceled") with the phase, the error and the notice shown with it. The
// pipeline, the comment step and the job's runner all end a job through here.
#include <optional>
#include <string>

#include "jobs/job.h"

namespace vellomi::jobs {

inline constexpr char FAILED_PHASE[] = "실패";
inline constexpr char CANCELED_PHASE[] = "취소됨";

struct Outcome {
  enum class State { done, error, canceled };
  State state = State::done;
  std::string phase;
  std::optional<std::string> error;    // replaces the job's error when given
  std::optional<std::string> warning;  // replaces the job's notice when given
};

// Writes the outcome under the job's guard; "done" also fills the bar.
void finish(Job& job, Outcome const& outcome);
// "canceled" with its phase; the error stays as it is.
void finish_canceled(Job& job);
// "error" with the failed phase and this text.
void finish_error(Job& job, std::string error);

// For the job's runner. A failure escaped the job's work: "error", with the
// failure explained unless the work already left an error.
void finish_after_failure(Job& job, std::string const& failure);
// The runner's last word: the speed display stops, and a job whose work
// returned without an ending ends canceled (when it was) or in error.
void finish_leftover(Job& job);
// A cancel that found no process: a queued or running job ends canceled.
void finish_canceled_if_active(Job& job);

}  // namespace vellomi::jobs
