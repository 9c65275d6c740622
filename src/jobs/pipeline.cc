#include "jobs/pipeline.h"

#include <chrono>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "jobs/command_line.h"
#include "jobs/explain.h"
#include "jobs/recovery.h"
#include "platform/process.h"
#include "settings/notices.h"
#include "tools/child.h"
#include "comments/comment_step.h"
#include "subtitles/remux.h"
#include "subtitles/selection.h"
#include "subtitles/sub_text.h"

namespace vellomi::jobs {

double TRANSIENT_WAIT = 2.5;

namespace {

namespace fs = std::filesystem;

void end_canceled(Job& job) { job.set_state("canceled", "취소됨"); }

bool media_wanted(Job const& job) {
  Json const& o = job.options();
  if (!o.is_object() || !o.contains("mode")) return true;
  Json const& m = o["mode"];
  return m.is_string() &&
         (m == "video" || m == "video_subs" || m == "subs");
}

void set_share(Job& job, double base, double span) {
  job.locked([&](Job& j) {
    j.pct_base = base;
    j.pct_span = span;
  });
}

void pause(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The subtitle and adoption steps, in their fixed order. A step that reads
// the subtitle files (text, embedding) comes before the one that deletes them.
void file_steps(Job& job) {
  subtitles::tidy_subs(job);
  subtitles::keep_one_sub(job);
  job.adopt_existing();
  // Adopted subtitles may have made a second one.
  subtitles::keep_one_sub(job);
  subtitles::make_text(job);
  try {
    subtitles::apply_sub_choice(job);
  } catch (std::exception const& e) {
    job.locked([&](Job& j) {
      j.warning = settings::join_notes(
          {j.warning, std::string("자막 넣기/빼기를 하지 못했습니다: ") + e.what()});
    });
  }
  subtitles::drop_sidecars(job);
}

}  // namespace

std::optional<int> _run_ytdlp(Job& job, std::vector<std::string> const& args) {
  platform::SpawnOptions options;
  options.argv = args;
  options.env = tools::utf8_env();
  options.merge_err = true;
  options.stdin_null = true;
  auto proc = job.start_child(options);
  if (!proc) return std::nullopt;
  std::string raw;
  while (proc->read_line(raw)) job.feed(tools::decode_line(raw));
  return proc->wait();
}

bool _video_missing(Job const& job) {
  if (!job._wants().first) return false;
  auto files = job.locked([](Job const& j) { return j.files; });
  for (auto const& f : files) {
    std::error_code ec;
    if (fs::is_regular_file(f, ec) && has_video_ext(f) && !Job::is_intermediate(f)) return false;
  }
  return true;
}

void decide_outcome(Job& job, std::optional<int> last_code) {
  auto [received, missing] = job.check_outputs();
  bool want_video = job._wants().first;
  bool embed = job._embed();
  job.locked([&](Job& j) {
    if (received && missing.empty() && j.error.empty()) {
      j.state = "done";
      j.percent = 100.0;
      j.phase = "완료";
      if (j.skipped && last_code && *last_code == 0) {
        if (j.sub_action == "넣음")
          j.phase = "이미 있던 영상에 자막을 넣었습니다";
        else if (j.sub_action == "뺌")
          j.phase = "이미 있던 영상에서 자막을 뺐습니다";
        else if (j.legacy_subs > 0 && want_video && !embed)
          j.phase = "이미 있던 영상 옆의 자막 파일을 치웠습니다";
        else
          j.phase = "이미 있던 파일입니다";
      }
      return;
    }
    if (received) {
      j.state = "done";
      j.percent = 100.0;
      j.phase = missing.empty() ? "부분 완료 · " + std::to_string(j.files.size()) + "개 저장"
                                : "부분 완료 · " + join(missing, ", ") + " 없음";
      std::string notice;
      if (!j.error.empty())
        notice = humanize_error(j.error, j.recover_failed, j.engine_result);
      else if (j.warning.empty())
        notice = join(missing, ", ") + "을(를) 받지 못했습니다.";
      j.warning = settings::join_notes({j.warning, notice});
      j.error.clear();
      return;
    }
    std::string cause = j.error;
    if (cause.empty()) {
      std::size_t from = j.log.size() > 8 ? j.log.size() - 8 : 0;
      std::vector<std::string> tail(j.log.begin() + static_cast<long>(from), j.log.end());
      cause = join(tail, "\n");
    }
    if (cause.empty())
      cause = "받은 파일이 없습니다. 라이브 방송(종료 후 받아 주세요)이거나 조건에 걸러진 영상일 수 "
              "있습니다.";
    j.state = "error";
    j.phase = "실패";
    j.error = humanize_error(cause, j.recover_failed, j.engine_result);
  });
}

void _media(Job& job) {
  job.set_state("running", "정보 확인 중");
  auto args = build_args(job.url, job.options());

  auto code = _run_ytdlp(job, args);
  if (!code) return end_canceled(job);

  if (!job.canceled && *code != 0 && !job.retried && transient_tool_failure(job)) {
    job.locked([](Job& j) {
      j.retried = true;
      j.phase = "잠시 후 다시 시도하는 중";
      j.error.clear();
    });
    pause(TRANSIENT_WAIT);
    code = _run_ytdlp(job, args);
    if (!code) return end_canceled(job);
  }

  code = _auto_recover(job, code);

  job.locked([](Job& j) {
    j.speed = 0.0;
    j.eta.reset();
  });
  file_steps(job);
  if (job.canceled) return end_canceled(job);
  decide_outcome(job, code);
}

void _download_locked(Job& job) {
  if (job.canceled) return end_canceled(job);
  bool media = media_wanted(job);
  bool comments = job.opt_bool("want_comments");
  if (!media && !comments) {
    job.locked([](Job& j) {
      j.state = "error";
      j.phase = "실패";
      j.error = "무엇을 받을지 하나 이상 골라 주세요.";
    });
    return;
  }

  std::string media_error;
  if (media) {
    set_share(job, 0.0, comments ? 65.0 : 100.0);
    _media(job);
    if (job.canceled) return end_canceled(job);
    if (job.get_state() == "error") {
      if (!comments) return;
      job.locked([&](Job& j) {
        media_error = j.error;
        j.error.clear();
      });
    }
  }
  if (!comments) return;

  if (media)
    set_share(job, 65.0, 35.0);
  else
    set_share(job, 0.0, 100.0);
  comments::run_comment_step(job, media);
  if (media_error.empty()) return;
  job.locked([&](Job& j) {
    if (j.state == "done") {
      j.phase = "부분 완료 · 댓글만 저장";
      j.warning = settings::join_notes({"영상·자막은 받지 못했습니다: " + media_error, j.warning});
    } else if (j.state == "error") {
      j.error = settings::join_notes({media_error, j.error});
    }
  });
}

}  // namespace vellomi::jobs
