#include "jobs/recovery.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "jobs/command_line.h"
#include "jobs/names.h"
#include "jobs/explain.h"
#include "jobs/pipeline.h"

namespace vellomi::jobs {

namespace {

std::string current_error(Job const& job) {
  return job.locked([](Job const& j) { return j.error; });
}

// `error` as it is, or the last refusal when the runs left it empty.
void keep_or_restore(Job& job, std::string const& refusal) {
  job.locked([&](Job& j) {
    if (j.error.empty()) j.error = refusal;
  });
}

void restore(Job& job, std::string const& refusal) {
  job.locked([&](Job& j) { j.error = refusal; });
}

}  // namespace

bool nap(Job& job, double seconds) {
  // Nothing else is told through this variable: only the job's stop wakes it early.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, job.stop_token(), std::chrono::duration<double>(std::max(0.0, seconds)), [] { return false; });
  return !job.canceled;
}

std::optional<int> auto_recover(Job& job, std::optional<int> code, WorkParts const& parts) {
  if (!code || job.canceled || !video_missing(job)) return code;

  std::string refusal = current_error(job);
  bool forbidden = is_forbidden(refusal);
  if (!forbidden && !no_formats(refusal)) return code;
  auto still_refused = forbidden ? is_forbidden : no_formats;
  std::vector<double> waits = parts.timings.recover_waits;
  if (waits.empty()) return code;
  if (!forbidden) waits = {waits.back()};
  std::size_t const steps = waits.size();

  for (std::size_t i = 1; i <= steps; ++i) {
    // While recovering the UI shows no error box on a downloading job; the
    // refusal comes back if recovery fails.
    job.locked([](Job& j) { j.error.clear(); });

    if (i == steps) {
      job.set_phase("자동 복구 — 엔진 새 버전을 확인하는 중");
      // The update may wait minutes for another one; a cancel must not.
      engine::EngineUpdate result = parts.engine_update ? parts.engine_update(job.stop_token())
                                                         : engine::EngineUpdate::failed;
      job.locked([&](Job& j) { j.engine_result = result; });
      if (job.canceled) {
        restore(job, refusal);
        return code;
      }
    }

    job.set_phase(forbidden ? "유튜브가 전송을 거부해 자동으로 다시 받는 중 (" + std::to_string(i) +
                                  "/" + std::to_string(steps) + ")"
                            : std::string("받을 영상 형식이 없어 엔진을 확인하고 다시 받는 중"));
    if (!nap(job, waits[i - 1])) {
      restore(job, refusal);
      return code;
    }

    // Built afresh so that an engine just replaced is the one run; its
    // "--continue" resumes what the refused run left.
    RunTools const run_tools = parts.child_runner().tools();
    job.locked([&](Job& j) { j.engine_version = run_tools.engine_version; });
    auto args = build_args(job.url, job.options(), run_tools, name_template(job));
    code = run_ytdlp(job, args, parts);
    if (!code || job.canceled) {
      keep_or_restore(job, refusal);
      return code;
    }

    if (!video_missing(job)) {
      job.locked([&](Job& j) {
        std::string note = forbidden ? "유튜브가 전송을 거부해(403) 자동으로 다시 받았습니다"
                                     : "받을 영상 형식이 없어 엔진을 확인하고 다시 받았습니다";
        if (j.engine_result == engine::EngineUpdate::updated) note += " — 엔진도 최신으로 바꿨습니다";
        j.recovered.push_back(note);
      });
      return code;
    }

    std::string now_error = current_error(job);
    // Another failure now: the media step explains that one.
    if (!still_refused(now_error)) return code;
    refusal = now_error;
  }

  job.locked([&](Job& j) {
    j.recover_failed = true;
    if (j.error.empty()) j.error = refusal;
  });
  return code;
}

}  // namespace vellomi::jobs
