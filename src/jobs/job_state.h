#pragma once
// Where a job stands. The texts are the ones GET /api/jobs shows and the
// stored job list keeps, so the screen and lists written before stay valid.
#include <iosfwd>
#include <optional>
#include <string_view>

namespace vellomi::jobs {

enum class JobState { queued, running, done, error, canceled };

constexpr std::string_view state_text(JobState state) {
  switch (state) {
    case JobState::queued: return "queued";
    case JobState::running: return "running";
    case JobState::done: return "done";
    case JobState::error: return "error";
    case JobState::canceled: return "canceled";
  }
  return "error";
}

// The state a stored text names; none for a text this program never writes.
constexpr std::optional<JobState> state_from_text(std::string_view text) {
  for (auto state : {JobState::queued, JobState::running, JobState::done, JobState::error, JobState::canceled})
    if (state_text(state) == text) return state;
  return std::nullopt;
}

constexpr bool is_end_state(JobState state) {
  return state == JobState::done || state == JobState::error || state == JobState::canceled;
}

constexpr bool is_active(JobState state) { return !is_end_state(state); }

// Writes the state's text (for logs and test messages).
std::ostream& operator<<(std::ostream& out, JobState state);

}  // namespace vellomi::jobs
