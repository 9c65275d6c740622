/*
 * Puts a downloaded subtitle into a video, or takes the subtitles out, by having ffmpeg copy the
 * streams into a temporary file that then replaces the video. apply_sub_choice walks the videos
 * and holds each one's lock while apply_one compares the tracks inside with the files at hand and
 * decides whether remux has to run. remux leaves the original untouched until the new file has
 * passed its checks. The stop token in the hooks is looked at between the steps, and drop_sidecars
 * deals with the subtitle files left beside the videos.
 */
#include "subtitles/remux.h"

#include "platform/file_conventions.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/files.h"
#include "settings/cleanup.h"
#include "settings/folders.h"
#include "subtitles/names.h"
#include "subtitles/selection.h"
#include "tools/find_tool.h"

namespace vellomi::subtitles {
namespace {

namespace fs = std::filesystem;

// The exit status of a Windows process that failed to initialise
// (STATUS_DLL_INIT_FAILED).
constexpr int WIN_DLL_INIT_FAILED = static_cast<int>(0xC0000142u);

constexpr char CANCELED_REASON[] = "취소됨";
constexpr char WAITING_PHASE[] = "같은 영상을 정리하는 다른 작업을 기다리는 중";
constexpr char NO_FFMPEG[] = "ffmpeg 를 찾지 못했습니다";
constexpr char SIDECAR_NOTE[] =
    "영상 옆의 자막 파일을 지우지 못했습니다 — 재생기가 자막을 덧씌울 수 있습니다. "
    "다른 프로그램이 그 파일을 열고 있는지 확인해 주세요.";

// An error while asking counts as "not there". A link to a regular file counts as a file.
bool exists_file(fs::path const& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string last_nonblank_line(std::string const& text) {
  // A carriage return also ends a line here, so text rewritten in place on a console line is split
  // into its separate states.
  auto lines = split(replace_all(text, "\r", "\n"), "\n");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string t = trim(*it);
    if (!t.empty()) return t;
  }
  return "";
}

// Sleeps up to `seconds`, returning early (false) when stopped.
bool pause_unless_stopped(std::stop_token const& stop, double seconds) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is never true, so only the timeout or a stop request ends the wait.
  cv.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
  return !stop.stop_requested();
}

// Removes the remux temporary file on every way out of remux().
struct TempFile {
  fs::path path;
  ~TempFile() { settings::unlink_retry(path); }
};

RemuxResult failed(std::string reason) {
  return {RemuxResult::Status::failed, std::move(reason)};
}
RemuxResult canceled() { return {RemuxResult::Status::canceled, CANCELED_REASON}; }

}  // namespace

// Makes different spellings of one path share a lock: "/v/./a.mp4" and "/v/a.mp4" give the same
// key. Links are not resolved. If the absolute path cannot be had, the path is used as given.
std::string video_key(fs::path const& video) {
  std::error_code ec;
  fs::path abs = fs::absolute(video, ec);
  if (ec) abs = video;
  std::string key = path_to_utf8(abs.lexically_normal());
  return platform::same_file_key(key);
}

// Returns the lock without taking it. guard_ protects only the map, so waiting for one video does
// not block lookups for others. Each TurnLock lives on the heap, which keeps the returned
// reference good while the map grows.
TurnLock& VideoLocks::lock_for(fs::path const& video) {
  std::string key = video_key(video);
  std::lock_guard<std::mutex> g(guard_);
  auto& slot = locks_[key];
  if (!slot) slot = std::make_unique<TurnLock>();
  return *slot;
}

std::string embed_title(std::string const& name) {
  if (name.empty()) return EMBED_TITLE;
  return std::string(EMBED_TITLE) + " (" + name + ")";
}

FfmpegRun run_ffmpeg(std::vector<std::string> const& args, RemuxHooks const& hooks) {
  platform::SpawnOptions options;
  options.argv = args;
  options.stdin_null = true;
  options.out = platform::SpawnOptions::Out::Null;
  options.err = platform::SpawnOptions::Out::Pipe;
  std::shared_ptr<platform::ChildProcess> proc;
  try {
    proc = hooks.start_child(options);
  } catch (std::exception const& e) {
    return {FfmpegRun::Start::failed, 0, std::string("ffmpeg 를 실행하지 못했습니다 — ") + e.what()};
  }
  // No child and no exception means the job was canceled before the start, which must not be
  // reported as a failure.
  if (!proc) return {FfmpegRun::Start::canceled, 0, ""};
  // The pipe is read to its end before the wait. In the other order ffmpeg could block on a full
  // pipe and never exit.
  std::string err = proc->read_all_stderr();
  int code = proc->wait();
  return {FfmpegRun::Start::ran, code, utf8_replace_invalid(err)};
}

// Runs ffmpeg with the video as input 0 and `extra_inputs` after it, the numbering that the "-map"
// arguments in `stream_args` rely on. The caller must hold the video's lock, since nothing here
// keeps a second job from replacing the same file.
RemuxResult remux(settings::Folders const& folders, fs::path const& video,
                  std::vector<std::string> const& extra_inputs, std::vector<std::string> const& stream_args,
                  std::string const& phase, RemuxHooks const& hooks) {
  auto ffmpeg = tools::ffmpeg_path(folders);
  if (!ffmpeg) return failed(NO_FFMPEG);
  // By default the temporary file lies beside the video, so that it is normally on the same
  // filesystem as the file it will replace.
  fs::path const dir = hooks.work_dir.empty() ? path_from_utf8(path_arg(video)).parent_path() : hooks.work_dir;
  fs::path const tmp =
      dir / path_from_utf8(path_to_utf8(video.filename()) + "." + hooks.tmp_tag + settings::TMP_SUFFIX);
  std::vector<std::string> args = {path_to_utf8(*ffmpeg), "-hide_banner", "-nostdin", "-loglevel",
                                   "error",          "-y",           "-i",       path_arg(video)};
  args.insert(args.end(), extra_inputs.begin(), extra_inputs.end());
  args.insert(args.end(), stream_args.begin(), stream_args.end());
  // The output name ends in TMP_SUFFIX, so the format is named outright instead of being left to
  // ffmpeg's guess from the extension.
  for (char const* a : {"-movflags", "+faststart", "-f", "mp4"}) args.push_back(a);
  args.push_back(path_to_utf8(tmp));

  // Stands before the first start so that a canceled or failed run also has its partial output
  // removed.
  TempFile cleanup{tmp};
  hooks.on_phase(phase);
  FfmpegRun run = run_ffmpeg(args, hooks);
  // Captures `run` by reference, so after a retry it judges the second run. Exit code 1 with an
  // error message is not retried; code 1 with nothing on stderr and no output file is, once.
  auto ran_ok = [&] { return run.start == FfmpegRun::Start::ran && run.code == 0; };
  // A start that failed before ffmpeg did anything is worth one more try.
  if (!hooks.stop.stop_requested() && run.start != FfmpegRun::Start::canceled && !ran_ok() &&
      !exists_file(tmp) &&
      (run.start == FfmpegRun::Start::failed || run.code == WIN_DLL_INIT_FAILED ||
       trim(run.err).empty())) {
    if (!pause_unless_stopped(hooks.stop, hooks.retry_wait)) return canceled();
    settings::unlink_retry(tmp, 2);
    run = run_ffmpeg(args, hooks);
  }
  // Tested before the exit code, because a child ended by a cancel would otherwise be reported as
  // an ffmpeg failure. A stop also discards a result that was finished.
  if (hooks.stop.stop_requested() || run.start == FfmpegRun::Start::canceled) return canceled();
  // ffmpeg may end with 0 after a write that failed (closing the file, the
  // second pass of +faststart): its last error line tells.
  std::string const low_err = lower_ascii(run.err);
  bool const write_failed = low_err.find("no space left") != std::string::npos ||
                            low_err.find("error closing file") != std::string::npos;
  if (!ran_ok() || !exists_file(tmp) || write_failed) {
    std::string line = last_nonblank_line(run.err);
    if (!line.empty()) return failed(line);
    return failed("ffmpeg 가 끝까지 돌지 못했습니다(코드 " + std::to_string(run.code) + ")");
  }
  // A size that cannot be read counts as 0. For the new file that fails the comparison with any
  // video that has content; for a missing video the comparison passes, and the file type check
  // after it refuses. A video of 100 MB needs a result of at least 90 MB.
  std::error_code ec, video_ec;
  auto tmp_size = fs::file_size(tmp, ec);
  if (ec) tmp_size = 0;
  auto video_size = fs::file_size(video, video_ec);
  if (video_ec) video_size = 0;
  // A much smaller result means streams went missing; keep the original.
  if (static_cast<double>(tmp_size) < 0.9 * static_cast<double>(video_size))
    return failed("다시 싼 파일이 원본보다 작습니다(중단)");
  // A link that took the video's place is no video of this job's.
  if (fs::symlink_status(video, ec).type() != fs::file_type::regular)
    return failed("영상 파일이 바뀌어 있어 손대지 않았습니다");
  // Up to here the video has not been changed, so each earlier return leaves it as it was.
  try {
    platform::replace_file(tmp, video);
  } catch (std::exception const& e) {
    return failed(std::string("영상 파일을 바꾸지 못했습니다(재생 중이면 닫고 다시 받아 주세요) — ") + e.what());
  }
  return {};
}

// A stem listed in sub_stems means subtitles exist but could not be fetched, so the user is told
// to try again; otherwise the video has none.
std::string no_sub_note(SubChoice const& choice, fs::path const& video) {
  if (choice.sub_stems.count(path_to_utf8(video.stem())))
    return "유튜브 자막을 받지 못해 자막 없이 저장했습니다(유튜브 요청 제한일 수 있습니다 — "
           "몇 분 뒤 같은 주소를 다시 받으면 영상은 그대로 두고 자막만 넣습니다).";
  return "이 영상에는 유튜브 자막이 없어 자막 없이 저장했습니다.";
}

// Tags, chapters and the cover pass through every remux: ffmpeg copies the
// first input's tags and chapter list by default and writes an attached
// picture back as the cover. The chapter list's own text track is a data
// stream; copied, the muxer would write it beside the one it makes from the
// list, one more each time, so data streams stay behind ("-map -0:d").
ApplyResult apply_one(settings::Folders const& folders, fs::path const& video, SubChoice const& choice,
                      RemuxHooks const& hooks) {
  // An empty optional means the streams could not be listed, an empty list that there are no
  // subtitles. inside_before is false for both, so `langs` may be dereferenced wherever it is
  // true.
  auto const langs = sub_streams(folders, video);
  bool const inside_before = langs && !langs->empty();

  if (!choice.embed) {
    if (!langs) return {false, "영상 안에 자막이 들어 있는지 확인하지 못했습니다."};
    if (langs->empty()) return {false};
    // Takes every stream, then drops the subtitle and data streams; "-c copy" keeps the rest
    // without encoding again.
    auto r = remux(folders, video, {}, {"-map", "0", "-map", "-0:s", "-map", "-0:d", "-c", "copy"},
                   "자막 빼는 중", hooks);
    if (r.ok()) return {false, std::nullopt, SubAction::stripped};
    // The video was not replaced, so its subtitles are still inside.
    if (hooks.stop.stop_requested()) return {true};
    return {true, "영상 안의 자막을 빼지 못했습니다: " + r.reason};
  }

  std::string const ext = lower_ext(video);
  if (std::find(std::begin(EMBED_EXT), std::end(EMBED_EXT), ext) == std::end(EMBED_EXT))
    return {false, "MP4 가 아닌 영상이라 자막을 넣지 못했습니다."};

  std::string const stem = path_to_utf8(video.stem());
  std::optional<std::string> sub;
  // The first match in the order of choice.files wins. For "제목.mp4" that can be "제목.ko.srt"; a
  // ".vtt" is passed over although is_app_sub accepts it.
  for (auto const& f : choice.files) {
    fs::path const p = path_from_utf8(f);
    if (lower_ext(p) == ".srt" && exists_file(p) && is_app_sub(p, choice.picked) &&
        base_stem(p, choice.picked) == stem) {
      sub = f;
      break;
    }
  }
  if (!sub) {
    // A track embedded by an earlier download stays.
    if (inside_before) return {true};
    return {false, no_sub_note(choice, video)};
  }

  // "제목.ko-orig.srt" gives "ko" and so ("kor", "한국어"). A picked language outside the tables gives
  // "und" and a title without a name.
  auto const [iso, name] = iso_of(sub_lang_of(path_from_utf8(*sub)));
  // A single track in the same language counts as done and ffmpeg is not run, even if the new
  // file's text differs. With two or more tracks the work goes on, and the remux leaves just one.
  if (langs && langs->size() == 1 && (*langs)[0] == iso) return {true};
  // A language the user picked replaces whatever is inside, whatever its rank.
  bool const is_picked = !choice.picked.empty() && sub_rank(path_from_utf8(*sub), choice.picked) == PICKED_RANK;
  if (inside_before && !is_picked) {
    // The lowest rank is the best. With "kor" inside and an English file, 0 < 1 keeps the old
    // track; with "eng" inside and a Korean file, 1 < 0 is false and the track is replaced.
    int best = ISO_RANK_OTHER;
    for (auto const& l : *langs) best = std::min(best, iso_rank(l));
    // A Korean track inside is never replaced by an English one.
    if (best < iso_rank(iso))
      return {true,
              "더 좋은 언어의 자막을 이번엔 받지 못해, 전에 넣어 둔 자막을 그대로 두었습니다."};
  }

  std::string const title = embed_title(name);
  // The old subtitles are dropped before stream 1:0 is added, so the new track is the only
  // subtitle stream and the index 0 in the metadata and disposition options means it. MP4 does not
  // hold SRT as such, hence mov_text for subtitles while everything else is copied.
  auto r = remux(folders, video, {"-i", path_arg(path_from_utf8(*sub))},
                 {"-map", "0", "-map", "-0:s", "-map", "-0:d", "-map", "1:0", "-c", "copy", "-c:s", "mov_text",
                  "-metadata:s:s:0", "language=" + iso, "-metadata:s:s:0", "title=" + title,
                  "-metadata:s:s:0", "handler_name=" + title, "-disposition:s:0", "default"},
                 "자막 넣는 중", hooks);
  if (r.ok()) return {true, std::nullopt, SubAction::embedded};
  if (hooks.stop.stop_requested()) return {false};
  // A failed remux leaves the original file, so the earlier tracks still count as inside.
  if (inside_before)
    return {true,
            "새로 받은 자막으로 바꾸지 못해 전에 넣어 둔 자막을 그대로 두었습니다: " + r.reason};
  return {false, "유튜브 자막을 영상에 넣지 못했습니다(자막 없는 영상으로 저장): " + r.reason};
}

// Holds one video's lock at a time, so two jobs with the same videos in different orders cannot
// wait for each other in a circle.
ChoiceResult apply_sub_choice(settings::Folders const& folders, std::vector<std::string> const& videos,
                              SubChoice const& choice, RemuxHooks const& hooks, VideoLocks& locks) {
  ChoiceResult result;
  // Notes gathered so far stay out of a canceled result, as they are copied into it only after the
  // loop.
  auto stop_here = [&] {
    result.canceled = true;
    return result;
  };
  if (hooks.stop.stop_requested()) return stop_here();

  std::size_t got = 0;
  std::vector<std::string> notes;
  bool waiting_shown = false;
  for (auto const& name : videos) {
    fs::path const video = path_from_utf8(name);
    TurnLock& m = locks.lock_for(video);
    // Tried without waiting first, so the waiting phase is shown only when another job really
    // holds the video, and once per call.
    if (!m.try_lock()) {
      if (!waiting_shown) {
        hooks.on_phase(WAITING_PHASE);
        waiting_shown = true;
      }
      // A cancel ends the wait while another job works on the file.
      if (!m.lock_unless_stopped(hooks.stop)) return stop_here();
    }
    // The lock is already held on both paths; adopting it releases it on an early return or an
    // exception too.
    std::unique_lock<TurnLock> hold(m, std::adopt_lock);
    if (hooks.stop.stop_requested()) return stop_here();
    // Listing the streams only now lets a job that waited see what the job
    // before it put into the file.
    ApplyResult one = apply_one(folders, video, choice, hooks);
    hold.unlock();
    // With several videos the last action other than none is the one reported.
    if (one.action != SubAction::none) result.action = one.action;
    if (one.inside) ++got;
    if (one.note && !one.note->empty()) notes.push_back(std::move(*one.note));
  }

  std::size_t const n = videos.size();
  // Three videos with two done get the line "3개 중 2개", placed first. None or all done needs no
  // such line.
  if (choice.embed && n >= 2 && got != 0 && got != n)
    notes.insert(notes.begin(), "영상 " + std::to_string(n) + "개 중 " + std::to_string(got) +
                                    "개에만 유튜브 자막을 넣었습니다.");
  // Several videos often give the same text; each is shown once, in order of first appearance.
  for (auto const& note : notes)
    if (std::find(result.notes.begin(), result.notes.end(), note) == result.notes.end())
      result.notes.push_back(note);
  // An empty list of videos gives true, since 0 == 0.
  result.embedded = got == n;
  return result;
}

// Deletes every file in the list with a subtitle extension, without asking is_app_sub, so the
// caller must pass only files that may go. Deleted ones leave the list, and those found in
// `adopted` under the same spelling are counted in `legacy`.
Sidecars drop_sidecars(std::vector<std::string> const& files, std::set<std::string> const& adopted) {
  Sidecars result;
  bool failed_delete = false;
  for (auto const& f : files) {
    fs::path const p = path_from_utf8(f);
    if (has_sub_ext(p)) {
      if (settings::unlink_retry(p)) {
        if (adopted.count(f)) ++result.legacy;
        continue;
      }
      failed_delete = true;
    }
    // A subtitle that could not be deleted stays in the list, as it is still on the disk.
    result.files.push_back(f);
  }
  // Videos move to the front and the order within each group is kept: "a.mp3", "b.mp4" becomes
  // "b.mp4", "a.mp3".
  std::stable_partition(result.files.begin(), result.files.end(),
                        [](std::string const& f) { return has_video_ext(path_from_utf8(f)); });
  if (failed_delete) result.note = SIDECAR_NOTE;
  return result;
}

}  // namespace vellomi::subtitles
