#include "jobs/pipeline.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "jobs/command_line.h"
#include "jobs/comment_step.h"
#include "jobs/explain.h"
#include "jobs/file_steps.h"
#include "jobs/names.h"
#include "jobs/outcome.h"
#include "jobs/recovery.h"
#include "jobs/work_folder.h"
#include "platform/process.h"
#include "settings/notices.h"
#include "tools/child.h"

namespace vellomi::jobs {
namespace {

// Output is never more than this late on screen; the pipe holds far more.
constexpr auto OUTPUT_PAUSE = std::chrono::milliseconds(40);

namespace fs = std::filesystem;

void set_share(Job& job, double base, double span) {
  job.locked([&](Job& j) {
    j.pct_base = base;
    j.pct_span = span;
  });
}

// The outcome of the media step from the job's fields (read under `guard`).
Outcome media_outcome(Job const& j, bool received, std::vector<std::string> const& missing,
                      std::optional<int> last_code, bool want_video, bool embed) {
  using subtitles::SubAction;
  // The files are there, but a step after the download ran out of room: a
  // retry (after room is made) finishes them, so the job did not succeed.
  if (received && j.error.empty() && disk_full(j.warning))
    return {Outcome::State::error, FAILED_PHASE, file_step_disk_full_error(j.warning), ""};
  if (received && missing.empty() && j.error.empty()) {
    Outcome done{Outcome::State::done, "완료"};
    if (j.skipped && last_code && *last_code == 0) {
      if (j.sub_action == SubAction::embedded)
        done.phase = "이미 있던 영상에 자막을 넣었습니다";
      else if (j.sub_action == SubAction::stripped)
        done.phase = "이미 있던 영상에서 자막을 뺐습니다";
      else if (j.legacy_subs > 0 && want_video && !embed)
        done.phase = "이미 있던 영상 옆의 자막 파일을 치웠습니다";
      else
        done.phase = "이미 있던 파일입니다";
    }
    return done;
  }
  if (received) {
    Outcome partly{Outcome::State::done,
                   missing.empty() ? "부분 완료 · " + std::to_string(j.files.size()) + "개 저장"
                                   : "부분 완료 · " + join(missing, ", ") + " 없음"};
    std::string notice;
    if (!j.error.empty())
      notice = humanize_error(j.error, j.recover_failed, j.engine_result, j.engine_version);
    else if (j.warning.empty())
      notice = join(missing, ", ") + "을(를) 받지 못했습니다.";
    partly.warning = settings::join_notes({j.warning, notice});
    partly.error = "";
    return partly;
  }
  std::string cause = j.error;
  if (cause.empty()) {
    // The name forms' lines are the engine's own steps, not yt-dlp's word.
    std::vector<std::string> tail;
    for (auto it = j.log.rbegin(); it != j.log.rend() && tail.size() < 8; ++it)
      if (!it->starts_with("[MetadataParser]")) tail.insert(tail.begin(), *it);
    cause = join(tail, "\n");
    std::vector<std::string> names;
    for (auto const& entry : j.video_ids) names.push_back(entry.first);
    if (not_a_video(names)) return {Outcome::State::error, FAILED_PHASE, not_a_video_error(cause)};
  }
  if (cause.empty())
    cause = "받은 파일이 없습니다. 라이브 방송(종료 후 받아 주세요)이거나 조건에 걸러진 영상일 수 "
            "있습니다.";
  return {Outcome::State::error, FAILED_PHASE,
          humanize_error(cause, j.recover_failed, j.engine_result, j.engine_version)};
}

Outcome canceled_outcome() { return {Outcome::State::canceled, CANCELED_PHASE}; }

Outcome outcome_of_outputs(Job& job, std::optional<int> last_code) {
  // Named members rather than a structured binding: clang 14 (the fuzzing
  // build) cannot capture a binding in a lambda.
  auto const outputs = job.check_outputs();
  bool const want_video = job.wants().first;
  bool const embed = job.embed();
  return job.locked([&](Job const& j) {
    return media_outcome(j, outputs.first, outputs.second, last_code, want_video, embed);
  });
}

// The job's copy of the kept cookies file, for its runs of yt-dlp alone:
// made in the work folder before them, gone after them on every path.
class CookiesCopy {
 public:
  explicit CookiesCopy(Job const& job) {
    auto login = job.options().login();
    if (login.kind != DownloadOptions::Login::Kind::file) return;
    folder_ = work_folder(job) / COOKIES_COPY_FOLDER;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::create_directory(folder_, ec);
    if (!ec) fs::permissions(folder_, fs::perms::owner_all, ec);
    if (!ec && is_cookies_file(login.value))
      fs::copy_file(path_from_utf8(login.value), work_folder(job) / path_from_utf8(COOKIES_COPY), ec);
    else if (!ec)
      ec = std::make_error_code(std::errc::invalid_argument);
    if (ec) {
      fs::remove_all(folder_, ec);
      throw OSError(std::string(BAD_COOKIES_FILE_TEXT) + "\n\n" + login.value);
    }
  }
  ~CookiesCopy() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  CookiesCopy(CookiesCopy const&) = delete;
  CookiesCopy& operator=(CookiesCopy const&) = delete;

 private:
  fs::path folder_;
};

// The media step; answers how it ended without writing it, since a comment
// step may follow.
Outcome media(Job& job, WorkParts const& parts) {
  job.set_state(JobState::running, "정보 확인 중");
  RunTools const run_tools = parts.child_runner().tools();
  job.locked([&](Job& j) { j.engine_version = run_tools.engine_version; });
  auto args = build_args(job.url, job.options(), run_tools, name_template(job));
  make_work_folder(job);
  std::optional<CookiesCopy> cookies;
  cookies.emplace(job);
  // Videos saved before are not fetched again; their subtitles still are.
  Known const known = known_before_run(*parts.settings, job);
  if (job.canceled) return canceled_outcome();
  if (known.all && job.wants().first) args.push_back("--skip-download");
  if (!known.items.empty()) args.insert(args.end(), {"--playlist-items", known.items});
  for (auto const& video : known.files) {
    std::string path = path_to_utf8(video);
    job.locked([&](Job& j) {
      if (known.all) j.skipped = true;
      if (std::find(j.files.begin(), j.files.end(), path) == j.files.end()) j.files.push_back(path);
      j.video_path = path;
      if (std::find(j.video_paths.begin(), j.video_paths.end(), path) == j.video_paths.end())
        j.video_paths.push_back(path);
      if (j.untitled()) j.title = cap_chars(path_to_utf8(video.stem()), TITLE_CAP_CHARS);
    });
  }

  auto code = run_ytdlp(job, args, parts);
  if (!code) return canceled_outcome();

  if (!job.canceled && *code != 0 && !job.retried && transient_tool_failure(job)) {
    job.locked([](Job& j) {
      j.retried = true;
      j.phase = "잠시 후 다시 시도하는 중";
      j.error.clear();
    });
    nap(job, parts.timings.transient_wait);  // a cancel meanwhile starts nothing more
    code = run_ytdlp(job, args, parts);
    if (!code) return canceled_outcome();
  }

  code = auto_recover(job, code, parts);
  cookies.reset();  // before the files are put in order: nothing of it stays
  settle_names(*parts.settings, job);

  job.locked([](Job& j) {
    j.speed = 0.0;
    j.eta.reset();
  });
  file_steps(job, parts);
  remove_work_folder_if_empty(job);
  if (job.canceled) return canceled_outcome();
  return outcome_of_outputs(job, code);
}

}  // namespace

std::optional<int> run_ytdlp(Job& job, std::vector<std::string> const& args, WorkParts const& parts) {
  ChildRunner& runner = parts.child_runner();
  platform::SpawnOptions options;
  options.argv = args;
  options.env = tools::utf8_env(parts.tools->folders().user_bin);
  options.merge_err = true;
  options.stdin_null = true;
  // yt-dlp writes only in the job's own folder.
  options.cwd = work_folder(job);
  auto proc = job.start_child(runner, options);
  if (!proc) return std::nullopt;
  std::string raw;
  while (proc->read_line(raw)) {
    job.feed(tools::decode_line(raw));
    // Lines that came meanwhile are read at once after a short pause: a busy
    // download then wakes the engine a few times a second, not at every line.
    if (!proc->line_ready()) std::this_thread::sleep_for(OUTPUT_PAUSE);
  }
  // The output ends with yt-dlp itself; a descendant still holding the pipe
  // goes with the rest of the tree.
  int code = proc->wait_and_end_tree();
  job.collect_work_files();
  return code;
}

bool video_missing(Job const& job) {
  if (!job.wants().first) return false;
  auto files = job.locked([](Job const& j) { return j.files; });
  for (auto const& f : files)
    if (has_video_ext(f) && !Job::is_intermediate(path_from_utf8(f)) && job_file(job, path_from_utf8(f))) return false;
  return true;
}

void decide_outcome(Job& job, std::optional<int> last_code) { finish(job, outcome_of_outputs(job, last_code)); }

void download_locked(Job& job, WorkParts const& parts) {
  if (job.canceled) return finish_canceled(job);
  // A first start's preparation puts the tools in place: the job runs with
  // them, or ends with what kept them away.
  if (parts.await_tools) {
    auto prepared = parts.await_tools(job.stop_token(),
                                      [&] { job.locked([](Job& j) { j.phase = TOOLS_PREPARING_PHASE; }); });
    if (!prepared) return finish_canceled(job);
    if (!prepared->empty()) return finish_error(job, *prepared);
  }
  try {
    job.resolve_outdir();
  } catch (OSError const& e) {
    return finish_error(job, e.what());
  }
  bool const with_media = job.options().wants_media();
  bool const with_comments = job.options().want_comments;
  if (!with_media && !with_comments) return finish_error(job, "무엇을 받을지 하나 이상 골라 주세요.");

  std::string media_error;
  bool media_saved = false;
  if (with_media) {
    set_share(job, 0.0, with_comments ? 65.0 : 100.0);
    Outcome media_end = media(job, parts);
    // A partial file would keep the disk full; nothing can resume it there.
    if (disk_full(media_end.error.value_or("")) || disk_full(media_end.warning.value_or("")))
      remove_partials(job);
    if (job.canceled) return finish_canceled(job);
    if (!with_comments) return finish(job, media_end);
    // The job goes on with its comments: only the media step's notes stay.
    if (media_end.state == Outcome::State::error) media_error = media_end.error.value_or("");
    media_saved = media_end.state == Outcome::State::done;
    job.locked([&](Job& j) {
      j.error.clear();
      if (media_end.warning) j.warning = *media_end.warning;
    });
  }
  if (!with_comments) return;

  if (with_media)
    set_share(job, 65.0, 35.0);
  else
    set_share(job, 0.0, 100.0);
  Outcome outcome = comment_outcome(job, *parts.settings, with_media);
  // Comments arrived without the media, or neither did: say both, in the
  // one write of how the job ended.
  if (!media_error.empty() && outcome.state == Outcome::State::done) {
    std::string const warning =
        outcome.warning ? *outcome.warning : job.locked([](Job const& j) { return j.warning; });
    outcome.phase = "부분 완료 · 댓글만 저장";
    std::string const what = job.options().wants_audio() ? "소리는" : "영상·자막은";
    outcome.warning = settings::join_notes({what + " 받지 못했습니다: " + media_error, warning});
  } else if (!media_error.empty() && outcome.state == Outcome::State::error) {
    outcome.error = settings::join_notes({media_error, outcome.error.value_or("")});
  } else if (media_saved && outcome.state == Outcome::State::error) {
    // The video is saved; only its comments are missing.
    std::string const warning = job.locked([](Job const& j) { return j.warning; });
    outcome = {Outcome::State::done,
               job.options().wants_audio() ? "부분 완료 · 소리만 저장" : "부분 완료 · 영상만 저장", "",
               settings::join_notes({"댓글: " + outcome.error.value_or(""), warning})};
  }
  finish(job, outcome);
}

}  // namespace vellomi::jobs
