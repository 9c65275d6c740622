/*
 * Holds the state of one download and keeps it consistent between the threads that feed, read and
 * cancel it. Output lines enter through feed, which turns machine lines into progress, title and
 * ids and the rest into log and error text; the files themselves come from collect_work_files and
 * adopt_existing. `guard` protects the fields, `lock` the child process and `folder_mutex_` the
 * resolved folder. Writers hold a WriteScope, whose end stamps the change and calls the listeners,
 * and snapshot_text uses that stamp to reuse its JSON. Methods ending in _locked expect `guard` to
 * be held.
 */
#include "jobs/job.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <system_error>

#include <re2/re2.h>

#include "core/clock.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "jobs/child_runner.h"
#include "jobs/command_line.h"
#include "jobs/machine_lines.h"
#include "jobs/names.h"
#include "jobs/work_folder.h"
#include "platform/process.h"
#include "settings/folders.h"
#include "settings/notices.h"
#include "subtitles/names.h"
#include "tools/child.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;

// Returns a reference into static storage, so it stays valid after the call. A name missing from
// the table gets the general label.
std::string const& pp_label(std::string const& name) {
  static std::map<std::string, std::string> const table = {
      {"Merger", "영상·음성 합치는 중"},
      {"FFmpegMerger", "영상·음성 합치는 중"},
      {"ExtractAudio", "오디오 뽑는 중"},
      {"FFmpegExtractAudio", "오디오 뽑는 중"},
      {"EmbedSubtitle", "자막 넣는 중"},
      {"FFmpegEmbedSubtitle", "자막 넣는 중"},
      {"EmbedThumbnail", "썸네일 넣는 중"},
      {"Metadata", "정보 기록 중"},
      {"FFmpegMetadata", "정보 기록 중"},
      {"SubtitlesConvertor", "자막 변환 중"},
      {"FFmpegSubtitlesConvertor", "자막 변환 중"},
      {"MoveFiles", "정리하는 중"},
      {"FixupM3u8", "파일 손보는 중"},
  };
  static std::string const other = "처리 중";
  auto it = table.find(name);
  return it == table.end() ? other : it->second;
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// The size test comes first because the subtraction is unsigned: a tail longer than the text would
// wrap around and make substr throw.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}


// A count past the range of long long (a damaged line) stays at the edge
// instead of an undefined conversion.
long long whole(double value) {
  // NaN and both infinities become 0; the two edges below are for finite values.
  if (!std::isfinite(value)) return 0;
  // 2^63 is exact as a double, while the largest long long is not and would round up to it; >=
  // therefore catches each value that no longer fits.
  if (value >= 0x1p63) return std::numeric_limits<long long>::max();
  if (value <= -0x1p63) return std::numeric_limits<long long>::min();
  return static_cast<long long>(value);
}

// The title a subtitle file gives an untitled job: the name without suffix
// and without a trailing language tag.
std::string title_from_sub(fs::path const& path) {
  // "Clip.en-US.srt" has the stem "Clip.en-US" and gives "Clip". A stem that is nothing but a tag,
  // such as ".en", would become empty, so it is returned whole.
  static RE2 const tag(R"(\.[A-Za-z]{2}(-[A-Za-z]+)?$)");
  std::string name = path_to_utf8(path.stem());
  std::string cut = name;
  RE2::Replace(&cut, tag, "");
  return cut.empty() ? name : cut;
}

}  // namespace

Job::Job(std::string url_text, OptionsPtr options_record)
    : url(std::move(url_text)), opts(std::move(options_record)) {
  // A UUID without its dashes is 32 hex digits; the first 12 serve as the id.
  id = replace_all(uuid4(), "-", "").substr(0, 12);
  // Guarantees that `opts` is not null, which the other methods rely on when they read it
  // unchecked.
  if (!opts) opts = std::make_shared<DownloadOptions const>();
  created = now_seconds();
  // The address stands in as the title until a progress line, a video or a subtitle file supplies
  // a better one.
  title = url;
}

bool Job::is_sub_text(fs::path const& path) {
  return lower_ext(path) == ".txt" && !ends_with(path_to_utf8(path.stem()), " - 댓글");
}

// Matches a stem that ends in a format mark: "Clip.f137.mp4" has the stem "Clip.f137".
// adopt_existing uses it to pass over single streams left from a merge.
bool Job::is_intermediate(fs::path const& path) {
  static RE2 const re(R"(\.f[0-9A-Za-z_-]+$)");
  return RE2::PartialMatch(path_to_utf8(path.stem()), re);
}

std::string Job::in_work(std::string const& path) const {
  fs::path p = path_from_utf8(path);
  if (p.is_relative()) p = work_folder(*this) / p;
  return path_to_utf8(p);
}

// Gives the folder found by resolve_outdir once that has run, before that the one in the options,
// or the default. It takes its own mutex and not `guard`, so code that already holds `guard` can
// ask for the folder without blocking on itself.
fs::path Job::outdir() const {
  {
    std::lock_guard<std::mutex> g(folder_mutex_);
    if (!resolved_.empty()) return resolved_;
  }
  if (opts->outdir.empty()) return settings::default_outdir();
  return path_from_utf8(opts->outdir);
}

fs::path Job::resolve_outdir() {
  // The lookup is done before the mutex is taken; the lock covers just the store, so readers of
  // outdir do not wait for the disk.
  fs::path real = download_folder(opts->outdir);
  std::lock_guard<std::mutex> g(folder_mutex_);
  resolved_ = real;
  return real;
}

Json Job::as_dict() const {
  std::lock_guard<std::mutex> g(guard);
  return as_dict_locked();
}

// Builds the JSON again if the stamp has moved since the last call, else hands out the same
// string. Callers share ownership, so a text they hold survives its replacement here.
Job::Text Job::snapshot_text() const {
  std::lock_guard<std::mutex> g(guard);
  if (!text_.json || text_.stamp != stamp_)
    text_ = {stamp_, std::make_shared<std::string const>(dump_json(as_dict_locked()))};
  return text_;
}

std::uint64_t Job::stamp() const {
  std::lock_guard<std::mutex> g(guard);
  return stamp_;
}

void Job::count_changes(std::shared_ptr<ChangeCounter> counter) {
  WriteScope g(*this);
  // The new counter takes effect at once: when the scope ends, it is the one that gives this write
  // its stamp. Without a counter the job adds 1 to its own stamp.
  counter_ = std::move(counter);
}

Json Job::as_dict_locked() const {
  Json o = {{"mode", mode_text(opts->mode)},
            {"quality", opts->quality},
            {"outdir", opts->outdir},
            {"embed_subs", opts->embed_subs},
            {"want_comments", opts->want_comments}};
  // `error` is the Korean sentence of a failed job, `detail` what yt-dlp or
  // the system said; what any other job collected is detail only.
  auto const told = state == JobState::error ? settings::split_notice(error) : settings::NoticeParts{"", trim(error)};
  // The percent is rounded to one decimal: 45.678 goes to 456.78, then 457, then 45.7. An unknown
  // eta is sent as null, so it differs from 0 seconds left.
  Json d = Json{
      {"id", id},
      {"url", url},
      {"state", std::string(state_text(state))},
      {"phase", phase},
      {"title", title},
      {"percent", std::round(percent * 10.0) / 10.0},
      {"speed", speed},
      {"eta", eta ? Json(*eta) : Json(nullptr)},
      {"downloaded", downloaded},
      {"total", total},
      {"item", item},
      {"items", items},
      {"files", files},
      {"error", told.head},
      {"detail", told.detail},
      {"warning", warning},
      {"created", created},
      {"embedded", embedded},
      {"recovered", recovered},
      {"opts", o},
  };
  // Present only when known, so a screen can tell "none" from zero.
  if (ended_at) d["ended_at"] = *ended_at;
  if (!opts->playlist_items.empty()) d[PLAYLIST_ITEMS_KEY] = opts->playlist_items;
  if (opts->items_total) d[ITEMS_TOTAL_KEY] = *opts->items_total;
  return d;
}

void Job::set_pct(double p) {
  WriteScope g(*this);
  // Maps 0..100 of the present stage onto its share of the whole: with a base of 50 and a span of
  // 50, a `p` of 40 gives 70. Values outside 0..100 are clamped first.
  percent = pct_base + std::min(100.0, std::max(0.0, p)) * pct_span / 100.0;
}

void Job::add_file_locked(std::string const& path) {
  if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
}

// video_path ends up as the video added last, while video_paths holds each path once in the order
// of arrival. The file name becomes the title if the job has none yet.
void Job::add_video_locked(std::string const& path) {
  video_path = path;
  if (std::find(video_paths.begin(), video_paths.end(), path) == video_paths.end())
    video_paths.push_back(path);
  if (untitled()) title = cap_chars(path_to_utf8(path_from_utf8(path).stem()), TITLE_CAP_CHARS);
}

void Job::log_line_locked(std::string const& line) {
  log.push_back(line);
  while (log.size() > LOG_KEEP) log.pop_front();
}

void Job::feed_machine_locked(char kind, std::vector<std::optional<Json>> const& f) {
  // Both helpers accept an index past the end, giving "" or no number, so the optional trailing
  // fields need no checks of their own.
  auto text = [&](std::size_t i) { return i < f.size() ? field_text(f[i]) : std::string(); };
  auto number = [&](std::size_t i) { return i < f.size() ? field_number(f[i]) : std::nullopt; };
  if (kind == 'D') {
    std::string status = text(0);
    double got = number(1).value_or(0.0);
    double tot = number(2).value_or(0.0);
    // A missing or zero total falls back to field 3; if that is empty too, the total stays 0 and
    // the fragment counts below take over.
    if (tot == 0.0) tot = number(3).value_or(0.0);
    double frag_i = number(6).value_or(0.0);
    double frag_n = number(7).value_or(0.0);
    // A playlist's job is named after the playlist, not its entry of the moment.
    std::string new_title = text(11).empty() ? text(10) : text(11);
    if (!new_title.empty()) title = cap_chars(utf8_replace_invalid(new_title), TITLE_CAP_CHARS);
    if (auto v = number(8)) item = whole(*v);
    if (auto v = number(9)) items = whole(*v);
    downloaded = whole(got);
    total = whole(tot);
    // The share comes from bytes if a total is known, else from fragments: 50 of 200 bytes gives
    // 25. The cap of 99.9 keeps a running download from showing 100, and with neither figure the
    // percent stays as it was.
    std::optional<double> stage;
    if (tot != 0.0)
      stage = std::min(99.9, got / tot * 100.0);
    else if (frag_n != 0.0)
      stage = std::min(99.9, frag_i / frag_n * 100.0);
    // The same mapping as set_pct, written out because set_pct takes `guard`, which is held here
    // and cannot be taken twice by one thread.
    if (stage) percent = pct_base + std::min(100.0, std::max(0.0, *stage)) * pct_span / 100.0;
    speed = number(4).value_or(0.0);
    if (auto v = number(5))
      eta = whole(*v);
    else
      eta.reset();
    // Comes after speed and eta were set from the line, so a finished stream clears the last
    // values instead of leaving them on the screen.
    if (status == "finished") {
      phase = "처리 중";
      speed = 0.0;
      eta.reset();
    } else {
      phase = "받는 중";
    }
  } else if (kind == 'P') {
    // The title's name forms are the engine's own step, not one to show.
    std::string pp = text(1);
    if (text(0) == "started" && !pp.empty() && pp != "MetadataParser") phase = pp_label(pp);
  } else if (kind == 'I') {
    std::string vid = text(0);
    std::string name = text(1);
    // An entry needs its id and its name. Fields 2 and 3 may be missing and then reach
    // video_identity as empty strings.
    if (vid.empty() || name.empty()) return;
    std::string path = in_work(name);
    // Keyed by the full path in the work folder; a repeated line for the same file replaces the
    // earlier entry.
    video_ids[path] = vid;
    std::string identity = video_identity(text(2), vid, text(3));
    // A part is another file than the whole video it is cut from.
    if (auto section = opts->section_taken(); section && !identity.empty())
      identity = Json::array({identity, section_label(*section)}).dump();
    video_identities[path] = identity;
  }
}

void Job::feed(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  if (raw.empty()) return;
  std::string line = cap_bytes(raw, LINE_CAP_BYTES);

  // The length test comes first, so the reads of characters 0 to 2 stay inside the line; a bare
  // "@D@" falls through and is logged as ordinary text.
  if (line.size() > 3 && line[0] == '@' && line[2] == '@' &&
      (line[1] == 'D' || line[1] == 'P' || line[1] == 'I')) {
    // A line that looks like the engine's own but does not parse is ignored.
    auto fields = machine_fields(std::string_view(line).substr(3));
    std::size_t const least = line[1] == 'D' ? 11 : 2;
    if (!fields || fields->size() < least) return;
    WriteScope g(*this);
    feed_machine_locked(line[1], *fields);
    return;
  }

  // yt-dlp's own lines are progress text only: which files exist is read
  // from the work folder, never from a line.
  static constexpr std::string_view SUB_MARK = "Writing video subtitles to:";
  WriteScope g(*this);
  if (line.find(SUB_MARK) != std::string::npos) phase = "자막 받는 중";
  log_line_locked(line);
  // The length is tested before the append, so the text can pass ERROR_KEEP by one piece, and the
  // byte cap then limits the result. Several errors are joined by line breaks; 6 is the length of
  // "ERROR:".
  if (auto at = line.find("ERROR:"); at != std::string::npos && cp_length(error) < ERROR_KEEP) {
    std::string piece = trim(std::string_view(line).substr(at + 6));
    if (!error.empty()) error += "\n";
    error = cap_bytes(error + piece, ERROR_CAP_BYTES);
  }
}

// Reads the folder before taking `guard` and then files each entry as partial, video, subtitle or
// other. It can run more than once: the partials are rebuilt from nothing, and files already
// listed are not added again.
void Job::collect_work_files() {
  fs::path work = work_folder(*this);
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // symlink_status does not follow links, so a link is not taken for a regular file, even when
    // it points to one.
    if (it->symlink_status(e2).type() == fs::file_type::regular) entries.push_back(it->path());
  }
  // A directory is listed in no fixed order; sorting makes the file list, the title and the last
  // video the same from run to run.
  std::sort(entries.begin(), entries.end());
  WriteScope g(*this);
  partials.clear();
  for (auto const& p : entries) {
    std::string path = path_to_utf8(p);
    std::string name = path_to_utf8(p.filename());
    if (is_partial_name(name)) {
      partials.push_back(path);
      continue;
    }
    add_file_locked(path);
    if (has_video_ext(p)) add_video_locked(path);
    if (has_sub_ext(p)) {
      // Remembers the stem, so that adopt_existing can find subtitles of the same name in the
      // download folder.
      sub_stems.insert(subtitles::base_stem(p, opts->picked_lang()));
      if (untitled()) title = cap_chars(title_from_sub(p), TITLE_CAP_CHARS);
    }
  }
}

// Returns whether at least one wanted kind of file exists, and the Korean names of the kinds that
// are missing. A video that is there but lacks its requested embedded subtitle gives true together
// with "자막".
std::pair<bool, std::vector<std::string>> Job::check_outputs() const {
  auto [want_video, want_sub] = wants();
  std::vector<std::string> present;
  {
    std::lock_guard<std::mutex> g(guard);
    // Copies the list so that the disk checks run without `guard`, and so that `locked` below does
    // not meet a mutex this thread still holds.
    present = files;
  }
  bool const want_audio = opts->wants_audio();
  bool video = false, sub = false, audio = false;
  for (auto const& f : present) {
    fs::path const p = path_from_utf8(f);
    if (!job_file(*this, p)) continue;
    if (has_video_ext(p)) video = true;
    if (has_audio_ext(p)) audio = true;
    // In a video job the text file stands for the subtitles, since drop_sidecars removes the
    // subtitle files; in other jobs a subtitle file counts.
    if (want_video ? is_sub_text(p) : has_sub_ext(p)) sub = true;
  }
  std::vector<std::string> missing;
  if (want_video && !video) missing.push_back("영상");
  if (want_audio && !audio) missing.push_back("소리");
  bool is_embedded = locked([](Job const& j) { return j.embedded; });
  // A missing embedded subtitle counts if the video exists; without a video, "영상" already tells
  // the failure.
  if ((want_sub && !sub) || (embed() && video && !is_embedded)) missing.push_back("자막");
  return {(want_video && video) || (want_sub && sub) || (want_audio && audio), missing};
}

// Takes over files that already lie in the download folder: a video by the start of its title, and
// subtitles whose stem equals one the job knows.
void Job::adopt_existing() {
  fs::path dir = outdir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;

  std::string head;
  std::set<std::string> stems;
  {
    std::lock_guard<std::mutex> g(guard);
    if (!untitled()) {
      std::u32string t = to_u32(title);
      for (char32_t& c : t)
        if (std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos) c = U'_';
      // Characters that file names cannot hold are now '_', so "A/B: Live" is compared as "A_B_
      // Live". The first 40 characters are enough for a match, and fewer than 4 would fit too many
      // names, so such a head is dropped.
      head = trim(from_u32(t.substr(0, 40)));
      if (cp_length(head) < 4) head.clear();
    }
    stems = sub_stems;
  }
  // target_videos locks the job itself, so the block above has to release `guard` first.
  auto known = target_videos(*this);
  for (auto const& v : known) stems.insert(path_to_utf8(path_from_utf8(v).stem()));
  if (head.empty() && stems.empty()) return;

  bool want_video = wants().first;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // A link is nobody's file of this job, whatever its name.
    if (it->symlink_status(e2).type() == fs::file_type::regular) entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (auto const& p : entries) {
    std::string name = path_to_utf8(p.filename());
    bool take_video = false, take_sub = false;
    if (want_video && has_video_ext(p)) {
      // A video is adopted if the job has none of its own; the title's start is a loose match and
      // must not add a second one.
      take_video = known.empty() && !head.empty() && starts_with(name, head) && !is_intermediate(p);
    } else if (has_sub_ext(p)) {
      take_sub = subtitles::is_app_sub(p, opts->picked_lang()) &&
                 stems.count(subtitles::base_stem(p, opts->picked_lang())) > 0;
    }
    if (!take_video && !take_sub) continue;
    // Taken anew for each accepted file, so `guard` is not held while the remaining entries are
    // examined.
    WriteScope g(*this);
    std::string path = path_to_utf8(p);
    if (std::find(files.begin(), files.end(), path) != files.end()) continue;
    files.push_back(path);
    if (take_sub) adopted.insert(path);
    if (take_video) skipped = true;
  }
}

void Job::set_phase(std::string phase_text) {
  WriteScope g(*this);
  phase = std::move(phase_text);
}

void Job::set_state(JobState new_state, std::string phase_text) {
  // State and phase change in one scope, so the change listener is called once and does not see
  // the new state with the old phase.
  WriteScope g(*this);
  state = new_state;
  phase = std::move(phase_text);
}

Job::WriteScope::~WriteScope() {
  bool ended = false;
  // end_seen_ lets the end be reported once, however many writes follow it.
  if (!job_.end_seen_ && is_end_state(job_.state)) {
    job_.end_seen_ = true;
    ended = true;
    // A restored job brings its own time.
    if (!job_.ended_at) job_.ended_at = now_seconds();
  }
  bool changed = job_.state != job_.told_state_ || job_.phase != job_.told_phase_ ||
                 job_.partials.size() != job_.told_partials_;
  if (changed) {
    job_.told_state_ = job_.state;
    job_.told_phase_ = job_.phase;
    job_.told_partials_ = job_.partials.size();
  }
  // Any write may change the snapshot: stamping costs less than comparing.
  job_.stamp_ = job_.counter_ ? ++*job_.counter_ : job_.stamp_ + 1;
  // The listeners run after the release because `guard` is not recursive: one that reads the job
  // through as_dict or get_state would otherwise block on its own thread. Their exceptions are
  // caught because one leaving a destructor ends the program.
  hold_.unlock();
  if (changed && job_.on_change_) {
    try {
      job_.on_change_();
    } catch (...) {
      // Keeping the list is best effort; the job goes on.
    }
  }
  if (ended && job_.on_end_) {
    try {
      job_.on_end_();
    } catch (...) {
      // A listener's failure is its own; the job has ended all the same.
    }
  }
}

JobState Job::get_state() const {
  std::lock_guard<std::mutex> g(guard);
  return state;
}

std::string Job::get_phase() const {
  std::lock_guard<std::mutex> g(guard);
  return phase;
}

// Returns null if the job was canceled before the start. `lock` is held until `proc` is stored, so
// a thread calling child() waits for the new process instead of getting the one before it.
std::shared_ptr<ChildRun> Job::start_child(ChildRunner& runner, platform::SpawnOptions const& options) {
  std::shared_ptr<ChildRun> p;
  {
    std::lock_guard<std::mutex> l(lock);
    if (canceled.load()) return nullptr;
    p = runner.start(options);
    proc = p;
  }
  // Catches a cancel that came while the child was starting, when `proc` did not name it yet. The
  // caller still gets the run, now being killed.
  if (canceled.load()) p->kill_tree();
  return p;
}

std::shared_ptr<platform::ChildProcess> Job::start_process(platform::SpawnOptions const& options) {
  std::shared_ptr<platform::ChildProcess> p;
  {
    std::lock_guard<std::mutex> l(lock);
    if (canceled.load()) return nullptr;
    p = std::make_shared<platform::ChildProcess>(platform::ChildProcess::spawn(options));
    proc = process_child(p);
  }
  if (canceled.load()) tools::kill_tree(*p);
  return p;
}

// Takes charge of a process that is already running; if the job was canceled first, the process is
// killed here instead, after `lock` is released.
void Job::take_process(std::shared_ptr<platform::ChildProcess> const& process) {
  {
    std::lock_guard<std::mutex> l(lock);
    if (!canceled.load()) {
      proc = process_child(process);
      return;
    }
  }
  tools::kill_tree(*process);
}

std::shared_ptr<ChildRun> Job::child() const {
  std::lock_guard<std::mutex> l(lock);
  // A shared copy, so the run stays alive for the caller even if `proc` is replaced meanwhile.
  return proc;
}

void remove_partials(Job& job) {
  // Takes the list out and empties it in one step. The clear is needed because a moved-from
  // container may hold anything.
  auto names = job.locked([](Job& j) {
    auto taken = std::move(j.partials);
    j.partials.clear();
    return taken;
  });
  remove_work_folder(job);
  // A list kept by an earlier version names partial files beside the videos;
  // only such files inside the download folder go.
  for (auto const& name : names) {
    fs::path p = path_from_utf8(name);
    if (is_partial_name(path_to_utf8(p.filename())) && file_inside(p, job.outdir())) {
      std::error_code ec;
      // A file that cannot be removed is passed over; the error code keeps the call from throwing,
      // and the loop goes on.
      fs::remove(p, ec);
    }
  }
}

// Lists the job's videos once each, in their order of arrival, leaving out those job_file rejects.
// The paths are copied first, so these checks run outside `locked`; video_path alone serves when
// the list is empty.
std::vector<std::string> target_videos(Job const& job) {
  std::vector<std::string> paths;
  job.locked([&](Job const& j) {
    paths = j.video_paths;
    if (paths.empty() && !j.video_path.empty()) paths.push_back(j.video_path);
  });
  std::vector<std::string> out;
  for (auto const& p : paths) {
    if (std::find(out.begin(), out.end(), p) != out.end()) continue;
    if (has_video_ext(p) && job_file(job, path_from_utf8(p))) out.push_back(p);
  }
  return out;
}

}  // namespace vellomi::jobs
