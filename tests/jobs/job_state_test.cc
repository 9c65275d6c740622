// A job's state and the text the API and the stored job list carry for it.
#include <gtest/gtest.h>

#include <sstream>
#include <string_view>

#include "jobs/job_state.h"

namespace vellomi::jobs {
namespace {

TEST(JobState, EachStateHasItsTextAndReadsBack) {
  struct Case {
    JobState state;
    std::string_view text;
    bool ended;
  };
  // One flag serves both checks: is_active() has to be the exact opposite of is_end_state().
  constexpr Case cases[] = {
      {JobState::queued, "queued", false},  {JobState::running, "running", false},
      {JobState::done, "done", true},       {JobState::error, "error", true},
      {JobState::canceled, "canceled", true},
  };
  for (auto const& [state, text, ended] : cases) {
    EXPECT_EQ(state_text(state), text);
    EXPECT_EQ(state_from_text(text), state) << text;
    EXPECT_EQ(is_end_state(state), ended) << text;
    EXPECT_EQ(is_active(state), !ended) << text;
    // Streaming a state has to give the same text as state_text(), so the two cannot drift apart.
    std::ostringstream out;
    out << state;
    EXPECT_EQ(out.str(), text);
  }
}

// The match is exact: other capitals, a trailing blank, a second "l" or an invalid byte give an
// empty result, not some default state.
TEST(JobState, TextsItNeverWritesNameNoState) {
  for (std::string_view text : {"", "Done", "DONE", "cancelled", "paused", "done ", "0", "\xff"})
    EXPECT_FALSE(state_from_text(text)) << text;
}

}  // namespace
}  // namespace vellomi::jobs
