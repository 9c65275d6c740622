#include "subtitles/remux.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "core/text.h"
#include "jobs/job.h"
#include "platform/process.h"
#include "settings/cleanup.h"
#include "settings/notices.h"
#include "subtitles/languages.h"
#include "subtitles/names.h"
#include "subtitles/selection.h"
#include "tools/find_tool.h"

namespace vellomi::subtitles {
namespace {

namespace fs = std::filesystem;

// The exit status of a Windows process that failed to initialise.
constexpr int STATUS_DLL_INIT_FAILED = static_cast<int>(0xC0000142u);

constexpr char CANCELED_REASON[] = "취소됨";
constexpr char WAITING_PHASE[] = "같은 영상을 정리하는 다른 작업을 기다리는 중";
constexpr char NO_FFMPEG[] = "ffmpeg 를 찾지 못했습니다";
constexpr char SIDECAR_NOTE[] =
    "영상 옆의 자막 파일을 지우지 못했습니다 — 재생기가 자막을 덧씌울 수 있습니다. "
    "다른 프로그램이 그 파일을 열고 있는지 확인해 주세요.";

std::mutex& video_locks_guard() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::unique_ptr<std::timed_mutex>>& video_locks() {
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> m;
  return m;
}

bool exists_file(fs::path const& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string last_nonblank_line(std::string const& text) {
  auto lines = split(replace_all(text, "\r", "\n"), "\n");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string t = trim(*it);
    if (!t.empty()) return t;
  }
  return "";
}

// Sleeps up to `seconds`, returning early (false) when the job is canceled.
bool pause_unless_canceled(jobs::Job const& job, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (job.canceled.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !job.canceled.load();
}

// Removes the remux temporary file on every way out of _remux.
struct TempFile {
  fs::path path;
  ~TempFile() { settings::unlink_retry(path); }
};

}  // namespace

double REMUX_RETRY_WAIT = 2.5;

std::string video_key(fs::path const& video) {
  std::error_code ec;
  fs::path abs = fs::absolute(video, ec);
  if (ec) abs = video;
  std::string key = abs.lexically_normal().string();
#ifdef _WIN32
  key = lower_ascii(replace_all(key, "/", "\\"));
#endif
  return key;
}

std::timed_mutex& video_lock(fs::path const& video) {
  std::string key = video_key(video);
  std::lock_guard<std::mutex> g(video_locks_guard());
  auto& slot = video_locks()[key];
  if (!slot) slot = std::make_unique<std::timed_mutex>();
  return *slot;
}

std::string embed_title(std::string const& name) {
  if (name.empty()) return EMBED_TITLE;
  return std::string(EMBED_TITLE) + " (" + name + ")";
}

std::pair<int, std::string> _run_ffmpeg(jobs::Job& job, std::vector<std::string> const& args) {
  platform::SpawnOptions options;
  options.argv = args;
  options.stdin_null = true;
  options.out = platform::SpawnOptions::Out::Null;
  options.err = platform::SpawnOptions::Out::Pipe;
  std::shared_ptr<platform::ChildProcess> proc;
  try {
    proc = job.start_child(options);
  } catch (std::exception const& e) {
    return {-2, std::string("ffmpeg 를 실행하지 못했습니다 — ") + e.what()};
  }
  if (!proc) return {-1, "canceled"};
  std::string err = proc->read_all_stderr();
  int code = proc->wait();
  return {code, utf8_replace_invalid(err)};
}

std::string _remux(jobs::Job& job, fs::path const& video,
                   std::vector<std::string> const& extra_inputs,
                   std::vector<std::string> const& stream_args, std::string const& phase) {
  auto ffmpeg = tools::ffmpeg_path();
  if (!ffmpeg) return NO_FFMPEG;
  fs::path const tmp = fs::path(path_arg(video)).parent_path() /
                       (video.filename().string() + "." + job.id + settings::TMP_SUFFIX);
  std::vector<std::string> args = {ffmpeg->string(), "-hide_banner", "-nostdin", "-loglevel",
                                   "error",          "-y",           "-i",       path_arg(video)};
  args.insert(args.end(), extra_inputs.begin(), extra_inputs.end());
  args.insert(args.end(), stream_args.begin(), stream_args.end());
  for (char const* a : {"-movflags", "+faststart", "-f", "mp4"}) args.push_back(a);
  args.push_back(tmp.string());

  TempFile cleanup{tmp};
  job.set_phase(phase);
  auto [code, err] = _run_ffmpeg(job, args);
  // A start that failed before ffmpeg did anything is worth one more try.
  if (!job.canceled.load() && code != 0 && !exists_file(tmp) &&
      (code == STATUS_DLL_INIT_FAILED || code == -2 || trim(err).empty())) {
    if (!pause_unless_canceled(job, REMUX_RETRY_WAIT)) return CANCELED_REASON;
    settings::unlink_retry(tmp, 2);
    std::tie(code, err) = _run_ffmpeg(job, args);
  }
  if (job.canceled.load()) return CANCELED_REASON;
  if (code != 0 || !exists_file(tmp)) {
    std::string line = last_nonblank_line(err);
    if (!line.empty()) return line;
    return "ffmpeg 가 끝까지 돌지 못했습니다(코드 " + std::to_string(code) + ")";
  }
  std::error_code ec, video_ec;
  auto tmp_size = fs::file_size(tmp, ec);
  if (ec) tmp_size = 0;
  auto video_size = fs::file_size(video, video_ec);
  if (video_ec) video_size = 0;
  // A much smaller result means streams went missing; keep the original.
  if (static_cast<double>(tmp_size) < 0.9 * static_cast<double>(video_size))
    return "다시 싼 파일이 원본보다 작습니다(중단)";
  fs::rename(tmp, video, ec);
  if (ec)
    return "영상 파일을 바꾸지 못했습니다(재생 중이면 닫고 다시 받아 주세요) — " + ec.message();
  return "";
}

std::string _no_sub_note(jobs::Job const& job, fs::path const& video) {
  if (job.sub_stems.count(video.stem().string()))
    return "유튜브 자막을 받지 못해 자막 없이 저장했습니다(유튜브 요청 제한일 수 있습니다 — "
           "몇 분 뒤 같은 주소를 다시 받으면 영상은 그대로 두고 자막만 넣습니다).";
  return "이 영상에는 유튜브 자막이 없어 자막 없이 저장했습니다.";
}

std::pair<bool, std::string> _apply_one(jobs::Job& job, fs::path const& video) {
  auto const langs = sub_streams(video);
  bool const inside_before = langs && !langs->empty();

  if (!job._embed()) {
    if (!langs) return {false, "영상 안에 자막이 들어 있는지 확인하지 못했습니다."};
    if (langs->empty()) return {false, ""};
    std::string reason =
        _remux(job, video, {}, {"-map", "0", "-map", "-0:s", "-c", "copy"}, "자막 빼는 중");
    if (reason.empty()) {
      job.locked([](jobs::Job& j) { j.sub_action = "뺌"; });
      return {false, ""};
    }
    if (job.canceled.load()) return {true, ""};
    return {true, "영상 안의 자막을 빼지 못했습니다: " + reason};
  }

  std::string const ext = jobs::lower_ext(video);
  if (std::find(std::begin(EMBED_EXT), std::end(EMBED_EXT), ext) == std::end(EMBED_EXT))
    return {false, "MP4 가 아닌 영상이라 자막을 넣지 못했습니다."};

  std::string const stem = video.stem().string();
  std::vector<std::string> const files = job.locked([](jobs::Job& j) { return j.files; });
  std::optional<std::string> sub;
  for (auto const& f : files) {
    if (jobs::lower_ext(f) == ".srt" && exists_file(f) && is_app_sub(f) && base_stem(f) == stem) {
      sub = f;
      break;
    }
  }
  if (!sub) {
    // A track embedded by an earlier download stays.
    if (inside_before) return {true, ""};
    return {false, _no_sub_note(job, video)};
  }

  auto const [iso, name] = iso_of(sub_lang_of(*sub));
  if (langs && langs->size() == 1 && (*langs)[0] == iso) return {true, ""};
  if (inside_before) {
    int best = ISO_RANK_OTHER;
    for (auto const& l : *langs) best = std::min(best, iso_rank(l));
    // A Korean track inside is never replaced by an English one.
    if (best < iso_rank(iso))
      return {true,
              "더 좋은 언어의 자막을 이번엔 받지 못해, 전에 넣어 둔 자막을 그대로 두었습니다."};
  }

  std::string const title = embed_title(name);
  std::string reason =
      _remux(job, video, {"-i", path_arg(*sub)},
             {"-map", "0", "-map", "-0:s", "-map", "1:0", "-c", "copy", "-c:s", "mov_text",
              "-metadata:s:s:0", "language=" + iso, "-metadata:s:s:0", "title=" + title,
              "-metadata:s:s:0", "handler_name=" + title, "-disposition:s:0", "default"},
             "자막 넣는 중");
  if (reason.empty()) {
    job.locked([](jobs::Job& j) { j.sub_action = "넣음"; });
    return {true, ""};
  }
  if (job.canceled.load()) return {false, ""};
  if (inside_before)
    return {true,
            "새로 받은 자막으로 바꾸지 못해 전에 넣어 둔 자막을 그대로 두었습니다: " + reason};
  return {false, "유튜브 자막을 영상에 넣지 못했습니다(자막 없는 영상으로 저장): " + reason};
}

void apply_sub_choice(jobs::Job& job) {
  if (job.canceled.load() || !job._wants().first) return;
  std::vector<std::string> const targets = jobs::target_videos(job);
  if (targets.empty()) return;

  std::size_t got = 0;
  std::vector<std::string> notes;
  bool waiting_shown = false;
  for (auto const& video : targets) {
    std::timed_mutex& m = video_lock(video);
    auto const poll = std::chrono::duration<double>(VIDEO_LOCK_POLL);
    // Polled, so a cancel takes effect while another job works on the file.
    while (!m.try_lock_for(poll)) {
      if (job.canceled.load()) return;
      if (!waiting_shown) {
        job.set_phase(WAITING_PHASE);
        waiting_shown = true;
      }
    }
    std::unique_lock<std::timed_mutex> hold(m, std::adopt_lock);
    if (job.canceled.load()) return;
    // Listing the streams only now lets a job that waited see what the job
    // before it put into the file.
    auto [inside, note] = _apply_one(job, video);
    hold.unlock();
    if (inside) ++got;
    if (!note.empty()) notes.push_back(std::move(note));
  }

  std::size_t const n = targets.size();
  bool const embed = job._embed();
  if (embed && n >= 2 && got != 0 && got != n)
    notes.insert(notes.begin(), "영상 " + std::to_string(n) + "개 중 " + std::to_string(got) +
                                    "개에만 유튜브 자막을 넣었습니다.");
  std::vector<std::string> parts;
  for (auto const& note : notes)
    if (std::find(parts.begin(), parts.end(), note) == parts.end()) parts.push_back(note);
  job.locked([&](jobs::Job& j) {
    if (embed) j.embedded = got == n;
    if (parts.empty()) return;
    std::vector<std::string> all = {j.warning};
    all.insert(all.end(), parts.begin(), parts.end());
    j.warning = settings::join_notes(all);
  });
}

void drop_sidecars(jobs::Job& job) {
  if (!job._wants().first) return;
  std::vector<std::string> const files = job.locked([](jobs::Job& j) { return j.files; });
  std::vector<std::string> kept;
  int legacy = 0;
  bool failed = false;
  for (auto const& f : files) {
    if (jobs::has_sub_ext(f)) {
      if (settings::unlink_retry(f)) {
        if (job.adopted.count(f)) ++legacy;
        continue;
      }
      failed = true;
    }
    kept.push_back(f);
  }
  std::stable_partition(kept.begin(), kept.end(),
                        [](std::string const& f) { return jobs::has_video_ext(f); });
  job.locked([&](jobs::Job& j) {
    j.files = std::move(kept);
    j.legacy_subs += legacy;
    if (failed) j.warning = settings::join_notes({j.warning, SIDECAR_NOTE});
  });
}

}  // namespace vellomi::subtitles
