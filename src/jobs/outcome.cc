/*
 * Turns the way a job ended into the fields a screen shows: state, phase, percent, error and
 * warning. The public functions pick an Outcome, and write_locked alone copies it into the job,
 * inside the job.locked call its caller opened. Where the ending depends on the job's present
 * fields, they are tested in that same call, so no other guarded write falls between test and
 * write.
 */
#include "jobs/outcome.h"

#include <utility>

#include "jobs/explain.h"

namespace vellomi::jobs {
namespace {

JobState job_state(Outcome::State state) {
  switch (state) {
    case Outcome::State::done: return JobState::done;
    case Outcome::State::error: return JobState::error;
    case Outcome::State::canceled: return JobState::canceled;
  }
  return JobState::error;
}

bool active(Job const& j) { return is_active(j.state); }

// Needs the job's guard held. An unset error or warning keeps the job's own; an empty string given
// on purpose clears it.
void write_locked(Job& j, Outcome const& outcome) {
  j.state = job_state(outcome.state);
  j.phase = outcome.phase;
  if (outcome.state == Outcome::State::done) j.percent = 100.0;
  if (outcome.error) j.error = *outcome.error;
  if (outcome.warning) j.warning = *outcome.warning;
  // A failed job always says in Korean what happened; the raw text follows.
  if (outcome.state == Outcome::State::error) {
    // Reads j.error after the copy above, so an error kept from earlier work is put into Korean
    // too.
    if (auto ours = korean_notice(j.error))
      j.error = *ours;
    else
      j.error = humanize_error(j.error, false, engine::EngineUpdate::none, j.engine_version);
  }
}

}  // namespace

void finish(Job& job, Outcome const& outcome) {
  job.locked([&](Job& j) { write_locked(j, outcome); });
}

void finish_canceled(Job& job) { finish(job, {Outcome::State::canceled, CANCELED_PHASE}); }

void finish_error(Job& job, std::string error) {
  finish(job, {Outcome::State::error, FAILED_PHASE, std::move(error)});
}

void finish_after_failure(Job& job, std::string const& failure) {
  job.locked([&](Job& j) {
    Outcome outcome{Outcome::State::error, FAILED_PHASE};
    if (j.error.empty()) outcome.error = humanize_error(failure, false, engine::EngineUpdate::none, j.engine_version);
    write_locked(j, outcome);
  });
}

void finish_leftover(Job& job) {
  // Nothing left to settle: no write, so the list's version stays and no
  // screen fetches the job again.
  bool settled = std::as_const(job).locked([](Job const& j) { return j.speed == 0.0 && !j.eta && !active(j); });
  // The guard is released between this look and the write below, hence the second active test
  // there.
  if (settled) return;
  job.locked([](Job& j) {
    j.speed = 0.0;
    j.eta.reset();
    if (!active(j)) return;
    if (j.canceled) {
      write_locked(j, {Outcome::State::canceled, CANCELED_PHASE});
      return;
    }
    Outcome outcome{Outcome::State::error, FAILED_PHASE};
    if (j.error.empty()) outcome.error = "알 수 없는 이유로 끝났습니다. 다시 시도해 주세요.";
    write_locked(j, outcome);
  });
}

void finish_canceled_if_active(Job& job) {
  job.locked([](Job& j) {
    // A job that has already ended keeps its ending.
    if (active(j)) write_locked(j, {Outcome::State::canceled, CANCELED_PHASE});
  });
}

}  // namespace vellomi::jobs
