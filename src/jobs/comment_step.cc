/*
 * Collects a video's comments and turns them into files beside the job's other results. The fetch
 * reports progress and its child process to the job through callbacks; the rows are then written
 * in the work folder, moved to the output folder under a name that is free or the video's own, and
 * listed on the job. Job fields are written under its lock. The cancel flag is last read here just
 * after the fetch, before any file is written.
 */
#include "jobs/comment_step.h"

#include <algorithm>
#include <cmath>

#include "comments/comment_files.h"
#include "comments/fetch.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "jobs/command_line.h"
#include "jobs/names.h"
#include "jobs/work_folder.h"
#include "jobs/outcome.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "settings/notices.h"
#include "tools/child.h"
#include "tools/find_tool.h"

namespace vellomi::jobs {

namespace fs = std::filesystem;
using comments::CommentsError;
using comments::FetchOptions;
using comments::FetchResult;

namespace {

Outcome failed(std::string error) { return {Outcome::State::error, FAILED_PHASE, std::move(error)}; }
Outcome canceled() { return {Outcome::State::canceled, CANCELED_PHASE}; }

}  // namespace

int comment_limit(Json const& value) {
  double n = 0;
  if (value.is_number()) {
    n = value.get<double>();
  } else if (value.is_string()) {
    std::string s = trim(value.get<std::string>());
    char* end = nullptr;
    n = std::strtod(s.c_str(), &end);
    // Text counts only when all of it parses: "20" gives 20, while "20x" and blank text become 0
    // and so take the default.
    if (s.empty() || *end != '\0') n = 0;
  }
  if (!std::isfinite(n)) n = 0;
  // Clamped before the cast, because converting a double outside the integer's range is undefined;
  // 1e9 also fits the int returned. The cast drops the fraction, so 0.5 becomes 0 and gives 500,
  // 12.9 gives 12, and -3 is raised to 1.
  long long whole = static_cast<long long>(std::clamp(n, -1e9, 1e9));
  if (whole == 0) return 500;
  return static_cast<int>(std::max(1LL, whole));
}

// The title is cut before the suffix is added, so a long title never loses the suffix.
std::string comment_stem(std::string const& title) { return fit_stem(comments::safe_name(title)) + " - 댓글"; }

std::string comment_stem_of(Job const& job, std::string const& title) {
  // Beside a video the comment files take its name, as its subtitle does.
  for (auto const& v : target_videos(job)) {
    fs::path const video = path_from_utf8(v);
    // The first target that is not an intermediate file decides the name; with none, the title
    // does.
    if (!Job::is_intermediate(video)) return fit_stem(path_to_utf8(video.stem())) + " - 댓글";
  }
  return comment_stem(title);
}

// The job's file list is changed only in the last lock, once the files are placed, so the error
// and cancel returns leave it as it was.
Outcome comment_outcome(Job& job, settings::ProgramSettings& settings, bool add_files) {
  job.set_state(JobState::running, "댓글을 확인하는 중");

  settings::Folders const& folders = settings.folders();
  auto ytdlp = tools::ytdlp_path(folders);
  if (!ytdlp) {
    return failed("엔진(yt-dlp)이 없습니다. [필요한 도구 준비하기]를 눌러 준비해 주세요.");
  }

  DownloadOptions const& opts = job.options();
  FetchOptions options;
  options.ytdlp = *ytdlp;
  options.api_key = opts.yt_api_key;
  options.order = opts.comment_order.empty() ? "top" : opts.comment_order;
  options.limit = opts.comment_max;
  options.on_progress = [&job](int pct, std::string const& status) {
    job.locked([&](Job& j) {
      double p = std::min(96.0, std::max(0.0, static_cast<double>(pct)));
      // Maps the fetch's 0–100 onto the job's band. With base 65 and span 35, 50 becomes 82.5; the
      // cap of 96 gives 98.6, just under the 98.95 set when writing starts, so the bar does not
      // step back there.
      j.percent = j.pct_base + p * j.pct_span / 100.0;
      j.phase = status;
    });
  };
  options.should_stop = [&job] { return job.canceled.load(); };
  options.stop = job.stop_token();
  options.popen_kw.env = tools::utf8_env(folders.user_bin);
  // Under the job's lock, so a cancel either finds the process or is seen here.
  options.on_proc = [&job](std::shared_ptr<platform::ChildProcess> const& p) { job.take_process(p); };

  FetchResult result;
  try {
    result = comments::fetch(settings.services(), job.url, options);
  } catch (std::exception const& e) {
    // Checked before the error is read: a fetch that breaks off because of a cancel ends as
    // canceled, not as failed.
    if (job.canceled.load()) return canceled();
    std::string message = dynamic_cast<CommentsError const*>(&e) ? std::string(e.what()) : describe_failure(e);
    if (message.empty()) message = "댓글을 받지 못했습니다.";
    return failed(std::move(message));
  }
  if (job.canceled.load()) return canceled();

  // The address stands in for an empty title on the job only; the file names below are built from
  // the title as fetched.
  std::string const title = result.meta.title.empty() ? job.url : result.meta.title;
  job.locked([&](Job& j) { j.title = title; });
  if (result.rows.empty()) return failed("가져온 댓글이 없습니다.");

  job.locked([](Job& j) {
    j.percent = j.pct_base + 97.0 * j.pct_span / 100.0;
    j.phase = "엑셀로 정리하는 중";
  });

  std::string const stem = comment_stem_of(job, result.meta.title);
  // The workbook first: the other files take the name it gets.
  std::vector<std::string> exts = {".xlsx", ".txt"};
  if (job.options().comment_csv) exts.push_back(".csv");
  if (job.options().comment_html) exts.push_back(".html");
  std::vector<std::string> placed;
  try {
    // Written in the job's own folder, then moved into place.
    job.resolve_outdir();
    fs::path const work = make_work_folder(job);
    auto in_work = [&](std::string const& ext) { return work / path_from_utf8(stem + ext); };
    comments::CommentFilePaths paths{.xlsx = in_work(".xlsx"), .txt = in_work(".txt")};
    // The order in exts is fixed: .csv can only be third and .html only last. With just HTML
    // chosen, exts[2] is ".html", so no CSV path is set.
    if (exts.size() > 2 && exts[2] == ".csv") paths.csv = in_work(".csv");
    if (exts.back() == ".html") paths.html = in_work(".html");
    comments::CommentFilesWritten const made =
        comments::write_files(result.meta, settings.services().youtube_watch_host, result.rows, paths);
    // Must keep the order of exts, since the loops below pair the two lists by index.
    std::vector<std::string> made_files = {made.xlsx, made.txt};
    if (made.csv) made_files.push_back(*made.csv);
    if (made.html) made_files.push_back(*made.html);
    fs::path const folder = job.outdir();
    if (!target_videos(job).empty()) {
      // Beside its video: the names are that video's own.
      for (std::size_t i = 0; i < made_files.size(); ++i)
        placed.push_back(path_to_utf8(
            move_over_or_beside(path_from_utf8(made_files[i]), folder / path_from_utf8(stem + exts[i]))));
    } else {
      // Alone, the files follow the videos' rule: the plain name when it is
      // free or this video's, else the one with the id, so two videos of one
      // title never overwrite each other's comments.
      std::string const vid = result.meta.video_id;
      std::string const identity = video_identity("Youtube", vid, "");
      std::vector<std::string> stems = {stem};
      if (!vid.empty()) stems.push_back(fit_stem(comments::safe_name(result.meta.title) + " [" + vid + "]") + " - 댓글");
      fs::path x = place_for_video(settings, job, path_from_utf8(made_files[0]), stems, exts[0], vid, identity);
      // The workbook alone chooses between the stems; the rest are offered just its choice. If "A
      // - 댓글" belongs to another video, the workbook of id x1 becomes "A [x1] - 댓글.xlsx" and the
      // text file "A [x1] - 댓글.txt".
      std::string took = path_to_utf8(x.stem());
      placed.push_back(path_to_utf8(x));
      for (std::size_t i = 1; i < made_files.size(); ++i)
        placed.push_back(path_to_utf8(
            place_for_video(settings, job, path_from_utf8(made_files[i]), {took}, exts[i], vid, identity)));
    }
    remove_work_folder_if_empty(job);
  } catch (OSError const& e) {
    // SqliteError derives from OSError, so a database failure thrown while placing would end here
    // too; other exception types pass through to the caller.
    return failed("저장 폴더에 파일을 만들 수 없습니다.\n\n" + describe_failure(e));
  }

  std::string const summary = comments::summary_line(result.meta, result.rows);
  long long const count = static_cast<long long>(result.rows.size());
  Outcome done{Outcome::State::done, "완료 · "};
  // The ending is put together under the lock because it reads the job's file count and warning.
  job.locked([&](Job& j) {
    if (add_files) {
      // A path already listed is skipped, so a file written over in place is not counted twice.
      for (std::string const& f : placed)
        if (std::find(j.files.begin(), j.files.end(), f) == j.files.end()) j.files.push_back(f);
    } else {
      j.files = placed;
    }
    j.items = count;
    j.item = count;
    if (add_files) done.phase += "파일 " + std::to_string(j.files.size()) + "개 · ";
    done.phase += summary;
    // Joined with the job's earlier warning, so a note from a previous step is kept.
    if (!result.warning.empty()) done.warning = settings::join_notes({j.warning, result.warning});
  });
  return done;
}

void run_comment_step(Job& job, settings::ProgramSettings& settings, bool add_files) {
  finish(job, comment_outcome(job, settings, add_files));
  platform::return_free_memory();  // the rows are gone; their pages need not stay with this worker
}

}  // namespace vellomi::jobs
