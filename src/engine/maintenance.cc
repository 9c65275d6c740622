/*
 * Installs and updates the download engine, ffmpeg and the JavaScript runtime in USER_BIN on
 * background threads, reporting through the MAINT record. A request claims MAINT with try_start,
 * then replace_thread runs a task that reports through maint_progress and ends in maint_done,
 * which frees MAINT and requests a new update check. A preparation runs several tasks in turn as
 * steps and keeps MAINT busy between them. The automatic update of job recovery has its own
 * thread, shared by its callers, and waits for a running task first. Closing requests a stop and
 * joins the threads.
 */
#include "engine/maintenance.h"

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "engine/standalone.h"
#include "engine/update_check.h"
#include "engine/upkeep.h"
#include "net/digest.h"
#include "net/http.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "settings/files.h"
#include "settings/folders.h"
#include "settings/services.h"
#include "tools/child.h"
#include "tools/find_tool.h"
#include "tools/js_runtime.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::engine {

namespace fs = std::filesystem;

namespace {

// Ends in a newline so that the cause can follow on a second line; a preparation step shows only
// the first line, which is this hint.
constexpr char DOWNLOAD_FAILED[] = "내려받기 실패 — 인터넷 연결을 확인하세요.\n";
constexpr char DIGEST_MISMATCH[] =
    "내려받은 압축 파일이 예상한 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";
constexpr char NO_DIGEST[] =
    "내려받은 압축 파일을 확인할 SHA-256 값이 설정돼 있지 않아 아무것도 설치하지 않았습니다.";
// Counted in code points, not bytes, because last_chars does the cutting.
constexpr std::size_t UPDATE_TAIL_CHARS = 600;
// How long the automatic update lets a running maintenance task finish first.
constexpr std::chrono::seconds ENGINE_BUSY_WAIT{300};

// Test-and-set of busy as one step.
bool try_start(tools::Records& records, std::string const& what, std::string const& message) {
  // Stays false when another task holds MAINT. The caller must then start nothing, since the
  // record belongs to that task until its maint_done.
  bool started = false;
  records.update_maint([&](tools::MaintRecord& m) {
    if (m.busy) return;
    m = {true, what, 1, message, ""};
    started = true;
  });
  return started;
}

// Returns the last n code points, so Korean text is not cut inside a character. Short text also
// goes through the decoding, so invalid bytes come out as U+FFFD whatever the length.
std::string last_chars(std::string const& text, std::size_t n) {
  std::u32string cps = to_u32(text);
  if (cps.size() <= n) return from_u32(cps);
  return from_u32(std::u32string_view(cps).substr(cps.size() - n));
}

// For cleanup at the end of a task: a file that is not there is no error, and a removal that fails
// does not change the outcome already reported.
void remove_quietly(fs::path const& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Compares the paths after resolving links, so a link in USER_BIN to the found engine counts as
// the same file. weakly_canonical accepts a target that does not exist yet. A path that cannot be
// resolved gives false, and the callers then make a copy.
bool same_file(fs::path const& a, fs::path const& b) {
  std::error_code ec1, ec2;
  fs::path ca = fs::weakly_canonical(fs::absolute(a), ec1);
  fs::path cb = fs::weakly_canonical(fs::absolute(b), ec2);
  if (ec1 || ec2) return false;
  return ca == cb;
}

// Copies the engine beside the target first and then moves it over, so a
// link at the target is replaced rather than written through and running
// copies keep their file.
void copy_engine(fs::path const& found, fs::path const& target) {
  settings::TempFile tmp(target);
  fs::copy_file(found, tmp.path(), fs::copy_options::overwrite_existing);
  // The copy takes over the found file's permissions, without which it might not be executable,
  // and its modification time. Both are set before the commit, so the target never appears half
  // prepared.
  fs::permissions(tmp.path(), fs::status(found).permissions(), fs::perm_options::replace);
  fs::last_write_time(tmp.path(), fs::last_write_time(found));
  tmp.commit();
}

// The engine's "-U" exits with 0 both when it updated and when there was nothing newer, so only
// its output tells the two apart.
bool says_up_to_date(std::string const& output) { return contains(lower_ascii(output), "up to date"); }

// The first line of "--version", or "" when the run fails or says nothing.
std::string version_of(fs::path const& engine, fs::path const& user_bin) {
  tools::QuietResult ver = tools::run_quiet({path_to_utf8(engine), "--version"}, user_bin, ENGINE_VERSION_TIMEOUT);
  return ver.code == 0 && !ver.output.empty() ? first_line(ver.output) : std::string();
}

// The whole text of a failed engine update, as the screen shows it.
struct UpdateFailed : Error {
  explicit UpdateFailed(std::string const& text) : Error(Failure::runtime, text) {}
};

// USER_BIN as it was before an update: what the update added is taken away
// again unless kept, and a folder it had to create goes when left empty. A
// failed update so never leaves an engine there that shadows the system's.
class UserBinChange {
 public:
  // Must be built before anything is written to USER_BIN. Whether the folder existed is recorded
  // first, because create_directories would hide it.
  explicit UserBinChange(fs::path user_bin) : user_bin_(std::move(user_bin)) {
    created_ = !fs::exists(user_bin_);
    fs::create_directories(user_bin_);
    // The programs in it run as the user: no one else may put one there.
    if (created_) fs::permissions(user_bin_, fs::perms::owner_all, fs::perm_options::replace);
  }
  // Undoes the change unless keep() was called. The files go first, because the folder is removed
  // only when empty, and errors go into ec, because a destructor must not throw. If is_empty fails
  // it returns false and the folder stays.
  ~UserBinChange() {
    if (kept_) return;
    std::error_code ec;
    for (auto const& p : added_) fs::remove(p, ec);
    if (created_ && fs::is_empty(user_bin_, ec)) fs::remove(user_bin_, ec);
  }
  UserBinChange(UserBinChange const&) = delete;
  UserBinChange& operator=(UserBinChange const&) = delete;
  // Call this only once the file has been put in place; it is what the destructor deletes when the
  // update is not kept.
  void added(fs::path p) { added_.push_back(std::move(p)); }
  void keep() { kept_ = true; }

 private:
  fs::path user_bin_;
  bool created_ = false;
  bool kept_ = false;
  std::vector<fs::path> added_;
};

// The two good outcomes of install_standalone_engine; a failure leaves it as an exception instead.
enum class EngineResult { same, updated };

// How the update goes for the engine that was found.
struct EnginePlan {
  fs::path found;
  fs::path user_bin;
  fs::path target;  // user_bin joined with the found file's name
  bool system = false;  // a package's script: the standalone build replaces it in USER_BIN
};

// Finds the engine and decides how to update it, without touching any file. An empty result means
// that no engine was found, and the callers differ in what they do then: engine_task installs one,
// engine_self_update counts it as a failure.
std::optional<EnginePlan> plan_engine_update(settings::Folders const& folders) {
  auto found = tools::ytdlp_path(folders);
  if (!found) return std::nullopt;
  EnginePlan plan;
  plan.found = *found;
  plan.user_bin = folders.user_bin;
  plan.target = folders.user_bin / found->filename();
  plan.system = tools::engine_build(*found) == tools::EngineBuild::system;
  return plan;
}

// Brings the standalone build of the engine's channel into USER_BIN when it
// is newer than the system's engine. progress gets (percent, line).
template <class Progress>
EngineResult install_standalone_engine(settings::Services const& services, EnginePlan const& plan, Progress progress,
                                       std::stop_token stop) {
  // Empty when the engine cannot say its version. The comparison below is then skipped and the
  // latest release is installed regardless.
  std::string current = version_of(plan.found, plan.user_bin);
  // The channel is read off the version: four or more parts from ver_tuple mean the nightly
  // repository, fewer mean the main one.
  std::string repo = ver_tuple(current).size() >= 4 ? YT_REPO_NIGHTLY : YT_REPO_MAIN;
  Json release = gh_json(services, "repos/" + repo + "/releases/latest", GH_LATEST_TIMEOUT, stop);
  std::string tag;
  if (auto it = release.find("tag_name"); release.is_object() && it != release.end() && it->is_string())
    tag = trim(it->get<std::string>());
  if (tag.empty()) throw ValueError("최신 버전 정보를 읽지 못했습니다.");
  // Only a strictly newer tag goes on to the download. An equal or older tag ends here, before
  // USER_BIN is created or changed.
  if (!current.empty() && !(ver_tuple(current) < ver_tuple(tag))) return EngineResult::same;
  // No file is registered with this change, so a failed install takes away only a folder that was
  // created here and is still empty.
  UserBinChange change(plan.target.parent_path());
  install_standalone(release, plan.target, [&](std::uint64_t got, std::uint64_t total) {
    constexpr std::uint64_t MIB = 1048576;
    // The download covers 30 to 80 percent: 10 of 40 MiB gives 30 + 12 = 42. Capping got at total
    // keeps it from passing 80, and an unknown total of 0 shows a fixed 40.
    int percent = total ? 30 + static_cast<int>(std::min(got, total) * 50 / total) : 40;
    std::string line = "엔진을 내려받는 중 · " + std::to_string(got / MIB) + "MB";
    if (total) line += " / " + std::to_string(total / MIB) + "MB";
    progress(percent, line);
  }, stop);
  change.keep();
  return EngineResult::updated;
}

}  // namespace

namespace {

// The text an engine task ends with for the failure in flight: the task's
// own words for its refusals, the described failure for anything else.
std::string engine_task_failure() {
  // Rethrows the exception being handled to sort it by type, so this may be called only from
  // inside a catch block; with no exception in flight, the bare throw would end the program.
  try {
    throw;
  } catch (UpdateFailed const& e) {
    return e.what();
  } catch (EngineRefused const& e) {
    return e.what();
  } catch (...) {
    return describe_current_failure();
  }
}

}  // namespace

// Updates the engine in one of three ways: a fresh install through ytdlp_task, a standalone
// download that shadows a package's script, or the engine's own "-U" run on a copy in USER_BIN.
// Each way ends in maint_done, on failure through the catch at the bottom, so MAINT does not stay
// busy.
void Upkeep::engine_task() {
  try {
    maint_progress("engine", 10, "엔진 위치를 확인하는 중");
    auto plan = plan_engine_update(tools_.folders());
    // A machine without any engine gets one: the update is the way to
    // prepare it. A package's engine too old to run the command line is
    // shadowed in USER_BIN by the standalone build the same way, whatever
    // the release list says.
    if (!plan || (plan->system && tools::engine_too_old(version_of(plan->found, plan->user_bin)))) {
      // ytdlp_task calls maint_done itself, for success and failure alike, so nothing may be
      // reported after it here.
      ytdlp_task();
      return;
    }
    if (plan->system) {
      maint_progress("engine", 30, "최신 엔진을 내려받는 중");
      EngineResult result;
      try {
        // A refusal passes through unchanged, since its own words explain it. Anything else is
        // wrapped in UpdateFailed with the hint about the connection in front.
        result = install_standalone_engine(
            services_, *plan, [this](int p, std::string const& line) { maint_progress("engine", p, line); },
            stop_.get_token());
      } catch (EngineRefused const&) {
        throw;
      } catch (...) {
        throw UpdateFailed(std::string(DOWNLOAD_FAILED) + describe_current_failure());
      }
      tools_.clear();
      if (result == EngineResult::same) {
        // Nothing was installed in this case, so the version is that of the engine found. After an
        // update it is read from the target instead, because found still names the package's
        // script.
        std::string version = version_of(plan->found, plan->user_bin);
        maint_done(version.empty() ? "이미 최신입니다" : "이미 최신입니다 (버전 " + version + ")");
        return;
      }
      std::string version = version_of(plan->target, plan->user_bin);
      maint_done(version.empty() ? "엔진 업데이트 완료" : "엔진을 최신 " + version + " 으로 업데이트했습니다");
      return;
    }
    // Lives until the end of the try block. When the copy or "-U" fails, unwinding removes the
    // copied engine first, and only then does the catch below report the failure.
    UserBinChange change(plan->target.parent_path());
    // "-U" replaces the program file it is run from, so an engine found elsewhere is first copied
    // to the user's folder. One that already lives there is updated in place and is not registered
    // for removal.
    if (!same_file(plan->found, plan->target)) {
      maint_progress("engine", 30, "사용자 폴더로 복사하는 중");
      copy_engine(plan->found, plan->target);
      change.added(plan->target);
    }
    maint_progress("engine", 55, "최신 버전을 확인하는 중");
    tools::QuietResult update =
        tools::run_quiet({path_to_utf8(plan->target), "-U"}, plan->user_bin, ENGINE_UPDATE_TIMEOUT, stop_.get_token());
    // Only the last 600 characters are shown, because a failing command's final messages stand at
    // the end of its output.
    if (update.code != 0) throw UpdateFailed("업데이트 실패\n" + last_chars(update.output, UPDATE_TAIL_CHARS));
    // From here on the copy stays, even if reading its version fails; also when it was already the
    // newest.
    change.keep();
    tools_.clear();
    std::string version = version_of(plan->target, plan->user_bin);
    if (says_up_to_date(update.output)) {
      maint_done(version.empty() ? "이미 최신입니다" : "이미 최신입니다 (버전 " + version + ")");
    } else {
      maint_done(version.empty() ? "엔진 업데이트 완료" : "엔진을 최신 " + version + " 으로 업데이트했습니다");
    }
  } catch (...) {
    maint_done("", engine_task_failure());
  }
}

// Installs the engine where none is usable yet. It serves as a task of its own, as a step of a
// preparation and as the fallback of engine_task, so it expects MAINT to be claimed already.
void Upkeep::ytdlp_task() {
  try {
    maint_progress("engine", 10, "엔진을 준비하는 중");
    // The name is the platform's fixed one rather than that of a found file, because there may be
    // no engine to take a name from.
    fs::path target = tools_.folders().user_bin / platform::program_file_name(tools::YTDLP_NAME);
    UserBinChange change(target.parent_path());
    try {
      install_from_release_folder(services_, target,
                                  [this](std::uint64_t got, std::uint64_t total) {
                                    constexpr std::uint64_t MIB = 1048576;
                                    // The download covers 20 to 90 percent: half of the file gives
                                    // 20 + 35 = 55. Without a known total it stays at 40.
                                    int percent = total ? 20 + static_cast<int>(std::min(got, total) * 70 / total) : 40;
                                    std::string line = "엔진을 내려받는 중 · " + std::to_string(got / MIB) + "MB";
                                    if (total) line += " / " + std::to_string(total / MIB) + "MB";
                                    maint_progress("engine", percent, line);
                                  },
                                  stop_.get_token());
    } catch (EngineRefused const&) {
      throw;
    } catch (...) {
      throw UpdateFailed(std::string(DOWNLOAD_FAILED) + describe_current_failure());
    }
    change.keep();
    tools_.clear();
    std::string version = version_of(target, tools_.folders().user_bin);
    maint_done(version.empty() ? "엔진 설치 완료" : "엔진 " + version + " 을 설치했습니다");
  } catch (...) {
    maint_done("", engine_task_failure());
  }
}

namespace {

// ---- download ----

struct FileCloser {
  // The result of fclose is lost here. Code that writes a file therefore releases the pointer and
  // closes it itself, and this deleter serves the early exits.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A source failed because its digest did not match.
struct DigestMismatch : Error {
  // Kept apart from other errors so that ffmpeg_task can show the text as it stands, without the
  // hint about the internet connection.
  explicit DigestMismatch(char const* text = DIGEST_MISMATCH) : Error(Failure::digest_mismatch, text) {}
};

// ---- extraction ----

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, which suits one opened only for
  // reading.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Thrown for any archive that cannot be read, the tar ones included, with the library's own reason
// as its text.
struct BadZipFile : Error {
  explicit BadZipFile(std::string const& d) : Error(Failure::bad_zip_file, d) {}
};

// The last component of an archive name, lower-cased; both separators count
// because some Windows tools write backslashes.
std::string base_name_lower(std::string const& name) {
  // For example, "build/bin\FFmpeg.EXE" gives "ffmpeg.exe". A name without a separator is taken
  // whole, and one ending in a separator gives an empty text.
  auto slash = name.find_last_of("/\\");
  return lower_ascii(slash == std::string::npos ? name : name.substr(slash + 1));
}

// Unpacks one entry into a temporary file and moves it over dest only when complete. Any throw
// before the commit leaves the program that was at dest as it was.
void extract_entry(zip_t* archive, zip_uint64_t index, fs::path const& dest) {
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) throw BadZipFile(zip_strerror(archive));
  settings::TempFile tmp(dest);
  {
    std::unique_ptr<std::FILE, FileCloser> out(platform::open_c_file(tmp.path(), "wb"));
    if (!out) throw OSError("파일을 만들 수 없습니다: " + path_to_utf8(tmp.path()));
    std::vector<char> buf(DOWNLOAD_CHUNK);
    while (true) {
      // zip_fread gives the number of bytes read, 0 at the end of the entry and a negative number
      // for damaged data, so the sign must be checked before the count is used as a size.
      zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
      if (n < 0) throw BadZipFile(zip_file_strerror(entry.get()));
      if (n == 0) break;
      if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n))
        throw OSError("파일을 쓸 수 없습니다: " + path_to_utf8(tmp.path()));
    }
    // Buffered bytes may reach the disk only now, so a full disk can show up here first. release()
    // hands the pointer over, so the deleter does not close it a second time, and the file is
    // closed before it is renamed.
    if (std::fclose(out.release()) != 0) throw OSError("파일을 쓸 수 없습니다: " + path_to_utf8(tmp.path()));
  }
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  tmp.commit();
}

struct ArchiveReader {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Makes the file executable and renames it over its target.
void commit_tool(settings::TempFile& tmp) {
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  tmp.commit();
}

// The tools of a tar archive (any compression libarchive reads, such as the
// .tar.xz builds for Linux). Only regular files named ffmpeg or ffprobe are
// taken, under those fixed names, so no link or name inside the archive can
// point elsewhere.
bool extract_tools_tar(fs::path const& path, fs::path const& user_bin) {
  // Opened by the platform's own open, so a name of any spelling is found;
  // the reader below ends first.
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_c_file(path, "rb"));
  if (!file) throw OSError("파일을 열 수 없습니다: " + path_to_utf8(path));
  std::unique_ptr<archive, ArchiveReader> a(archive_read_new());
  // Declared after the file, so it is destroyed before it: libarchive must not outlive the FILE it
  // reads from.
  if (!a) throw RuntimeError("archive_read_new failed");
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_FILE(a.get(), file.get()) != ARCHIVE_OK)
    throw BadZipFile(archive_error_string(a.get()) ? archive_error_string(a.get()) : "archive");
  std::string const ffmpeg = tools::FFMPEG_NAME;
  std::string const ffprobe = tools::FFPROBE_NAME;
  bool found_ffmpeg = false;
  archive_entry* entry = nullptr;
  while (true) {
    // Moves to the next entry and skips whatever data of the current one was not read, which is
    // why the entries passed over below need no reading.
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes fall with severity. A warning still leaves a usable entry, while
    // ARCHIVE_FAILED and ARCHIVE_FATAL lie below ARCHIVE_WARN and end the extraction.
    if (rc < ARCHIVE_WARN) throw BadZipFile(archive_error_string(a.get()) ? archive_error_string(a.get()) : "archive");
    char const* raw = archive_entry_pathname(entry);
    // Folders, symbolic links and devices are passed over, as are names that libarchive cannot
    // give as text.
    if (!raw || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string base = base_name_lower(raw);
    if (base != ffmpeg && base != ffprobe) continue;
    // One temporary file for each match, so ffmpeg and ffprobe are replaced separately. If an
    // archive holds the same name twice, the later entry wins.
    settings::TempFile tmp(user_bin / (base == ffmpeg ? ffmpeg : ffprobe));
    {
      std::unique_ptr<std::FILE, FileCloser> out(platform::open_c_file(tmp.path(), "wb"));
      if (!out) throw OSError("파일을 만들 수 없습니다: " + path_to_utf8(tmp.path()));
      std::vector<char> buf(DOWNLOAD_CHUNK);
      while (true) {
        la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
        if (n < 0) throw BadZipFile(archive_error_string(a.get()) ? archive_error_string(a.get()) : "archive");
        if (n == 0) break;
        if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n))
          throw OSError("파일을 쓸 수 없습니다: " + path_to_utf8(tmp.path()));
      }
      if (std::fclose(out.release()) != 0) throw OSError("파일을 쓸 수 없습니다: " + path_to_utf8(tmp.path()));
    }
    commit_tool(tmp);
    // ffprobe alone is not enough: the result says whether ffmpeg was written, and ffmpeg_task
    // reports an archive without it as an error.
    if (base == ffmpeg) found_ffmpeg = true;
  }
  return found_ffmpeg;
}

// Decides by content, since the address may not end in a telling name. After "PK", a 3 begins a
// local file header and a 5 the end record of an empty archive. A file shorter than four bytes is
// not a zip.
bool is_zip_file(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {0};
  in.read(magic, 4);
  return in.gcount() == 4 && magic[0] == 'P' && magic[1] == 'K' && (magic[2] == 3 || magic[2] == 5);
}

// The archive opened for reading; BadZipFile with libzip's reason when it cannot be.
std::unique_ptr<zip_t, ZipCloser> open_zip(fs::path const& zip_path) {
  // When zip_open fails there is no archive to ask for a reason, only this code. It is turned into
  // a zip_error_t to get the text, which is copied before zip_error_fini frees it.
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path_to_utf8(zip_path).c_str(), ZIP_RDONLY, &err));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, err);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw BadZipFile(text);
  }
  return archive;
}

// Writes each file of the archive whose name (in any folder, any case) is a
// key of `wanted` to the path it maps to; returns whether `needed` was among
// them. Only those fixed names are written, so no name inside the archive
// can point elsewhere.
bool extract_named(fs::path const& zip_path, std::map<std::string, fs::path> const& wanted, std::string const& needed) {
  // The keys of wanted must be lower-case, because names are lower-cased before the lookup.
  // Entries are written as they are met, so files can already be in place when this returns false
  // or throws.
  auto archive = open_zip(zip_path);
  bool found = false;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    char const* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (!raw) continue;
    std::string name = raw;
    // A folder called "ffmpeg/" must not pass for the program; both separators mark a folder here.
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;  // a folder
    auto it = wanted.find(base_name_lower(name));
    if (it == wanted.end()) continue;
    extract_entry(archive.get(), static_cast<zip_uint64_t>(i), it->second);
    if (it->first == needed) found = true;
  }
  return found;
}

// Writes ffmpeg and ffprobe found in the archive into user_bin; returns
// whether ffmpeg was among them.
bool extract_tools_zip(fs::path const& zip_path, fs::path const& user_bin) {
  std::string const ffmpeg = platform::program_file_name(tools::FFMPEG_NAME);
  std::string const ffprobe = platform::program_file_name(tools::FFPROBE_NAME);
  return extract_named(zip_path, {{ffmpeg, user_bin / ffmpeg}, {ffprobe, user_bin / ffprobe}}, ffmpeg);
}

// The file name an address ends in, without its query.
std::string archive_name(std::string const& url) {
  // For example, "a/b/ffmpeg.zip?x=1" gives "ffmpeg.zip". Without a query or fragment
  // find_first_of gives npos, and substr then keeps the whole text.
  std::string path = url.substr(0, url.find_first_of("?#"));
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Works in a fixed order: checksum, download, comparison, extraction. USER_BIN is not touched
// until the archive has matched its published digest, and each way out passes the removal of the
// download at the end.
void Upkeep::js_runtime_task() {
  std::stop_token const stop = stop_.get_token();
  fs::path download = tools_.folders().data_dir / RUNTIME_DOWNLOAD_FILE_NAME;
  try {
    maint_progress("js_runtime", 5, "자바스크립트 실행기를 준비하는 중");
    // Blanks and trailing slashes go, so that joining with "/" below gives exactly one slash. A
    // setting of only slashes counts as not set.
    std::string base = trim(services_.deno_release);
    while (base.ends_with("/")) base.pop_back();
    if (base.empty())
      throw EngineRefused(Failure::key, "자바스크립트 실행기를 내려받을 주소가 설정돼 있지 않아 아무것도 설치하지 않았습니다.");
    std::string const asset(deno_asset());
    if (asset.empty()) throw EngineRefused(Failure::key, "이 컴퓨터에 맞는 Deno 가 없어 아무것도 설치하지 않았습니다.");
    // The checksum first: without it the archive is not even requested.
    std::string expected =
        fetch_published_sum(services_, base + "/" + asset + ".sha256sum", asset, "자바스크립트 실행기", stop);
    fs::create_directories(download.parent_path());
    // This inner try covers the download alone, so the hint about the connection is not put before
    // a digest mismatch or an extraction error.
    try {
      std::uint64_t got = 0;
      download_file(secure_download_request(services_, base + "/" + asset, stop), download,
                    [&](std::string_view chunk, std::uint64_t total) {
                      got += chunk.size();
                      DownloadProgress p = download_progress(got, total);
                      // The bar was already at 5, so the first chunks, whose own percentage is
                      // lower, do not move it back.
                      maint_progress("js_runtime", std::max(5, p.percent), "자바스크립트 실행기를 " + p.message);
                    });
    } catch (...) {
      throw UpdateFailed(std::string(DOWNLOAD_FAILED) + describe_current_failure());
    }
    if (net::sha256_file(download) != expected)
      throw EngineRefused(Failure::digest_mismatch,
                          "내려받은 자바스크립트 실행기가 공개된 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.");
    maint_progress("js_runtime", 90, "압축을 푸는 중");
    std::string const program = platform::program_file_name(tools::DENO_NAME);
    fs::path target = tools_.folders().user_bin / program;
    UserBinChange change(target.parent_path());
    // The key is lower-cased to match the lookup, while the target keeps the platform's spelling
    // of the program's name.
    if (!extract_named(download, {{lower_ascii(program), target}}, lower_ascii(program)))
      throw UpdateFailed("압축 파일 안에서 " + program + " 를 찾지 못했습니다.");
    change.keep();
    tools::QuietResult ver =
        tools::run_quiet({path_to_utf8(target), "--version"}, target.parent_path(), tools::JS_RUNTIME_VERSION_TIMEOUT);
    // The runtime is already installed and kept here. If it cannot tell its version, only the
    // message is shorter.
    std::string version = ver.code == 0 ? tools::runtime_version(ver.output) : "";
    maint_done(version.empty() ? "자바스크립트 실행기 설치 완료"
                               : "자바스크립트 실행기 " + version + " 을 설치했습니다");
  } catch (...) {
    maint_done("", engine_task_failure());
  }
  // Reached after success and failure alike, since the catch above does not rethrow.
  remove_quietly(download);
}

// Tries the sources that fit this system in their configured order until one is downloaded and
// matches its digest, then extracts it. Only the failure of the last source tried is reported.
void Upkeep::ffmpeg_task() {
  std::stop_token const stop = stop_.get_token();
  fs::path download = tools_.folders().data_dir / DOWNLOAD_FILE_NAME;
  try {
    // Both are overwritten by each failing source. The flag records whether the text can stand
    // alone or needs the hint about the connection in front.
    std::optional<std::string> last_failure;
    bool last_was_mismatch = false;
    bool downloaded = false;
    std::vector<settings::ArchiveSource> here;
    for (auto const& source : services_.ffmpeg_zips)
      if (source_fits_here(source.os)) here.push_back(source);
    if (here.empty()) {
      maint_done("", NO_SOURCE_HERE);
      return;
    }
    for (auto const& source : here) {
      try {
        maint_progress("ffmpeg", 2, "내려받는 중");
        // Programs are installed only when their archive matches a known
        // digest; an archive that cannot be checked is not even fetched. A
        // fixed digest wins over the publisher's checksum.
        std::string expected = lower_ascii(trim(source.sha256));
        if (expected.empty() && !trim(source.sha256_url).empty())
          expected = fetch_published_sum(services_, source.sha256_url, archive_name(source.url), "ffmpeg", stop);
        if (expected.empty()) throw DigestMismatch(NO_DIGEST);
        fs::create_directories(download.parent_path());
        download_zip(services_, source.url, download,
                     [this](DownloadProgress const& p) { maint_progress("ffmpeg", p.percent, p.message); }, stop);
        if (net::sha256_file(download) != expected) throw DigestMismatch();
        downloaded = true;
        break;
      } catch (DigestMismatch const& e) {
        last_failure = e.what();
        last_was_mismatch = true;
      } catch (EngineRefused const& e) {
        // A refusal already explains itself, so it is treated like a mismatch and shown without
        // the hint about the connection.
        last_failure = e.what();
        last_was_mismatch = true;
      } catch (...) {
        last_failure = describe_current_failure();
        last_was_mismatch = false;
      }
      // A requested stop makes the download fail like any other error, so without this check the
      // loop would go on to the next source.
      if (stop.stop_requested()) break;
    }
    if (!downloaded) {
      std::string error = !last_failure ? std::string(DOWNLOAD_FAILED) + "ValueError: 내려받을 주소가 없습니다."
                          : last_was_mismatch ? *last_failure
                                              : std::string(DOWNLOAD_FAILED) + *last_failure;
      maint_done("", error);
    } else {
      maint_progress("ffmpeg", 90, "압축을 푸는 중");
      fs::path user_bin = tools_.folders().user_bin;
      fs::create_directories(user_bin);
      // The content picks the reader: libzip for zip files, libarchive for everything else.
      bool found = is_zip_file(download) ? extract_tools_zip(download, user_bin) : extract_tools_tar(download, user_bin);
      if (!found)
        maint_done("", "압축 파일 안에서 ffmpeg 를 찾지 못했습니다.");
      else
        maint_done("ffmpeg 설치 완료");
    }
  } catch (...) {
    maint_done("", std::string(DOWNLOAD_FAILED) + describe_current_failure());
  }
  remove_quietly(download);
}

// Sets the whole MAINT record to a running state, clearing an earlier error. During a preparation
// step the message gets its prefix, such as "2/3 · ". The prefix is copied under prep_mutex_,
// which is released before the record is updated.
void Upkeep::maint_progress(std::string const& what, int percent, std::string const& message) {
  std::string prefix;
  {
    std::lock_guard lock(prep_mutex_);
    if (prep_.in_step) prefix = prep_.prefix;
  }
  records_.update_maint([&](tools::MaintRecord& m) {
    m.busy = true;
    m.what = what;
    m.percent = percent;
    m.message = prefix + message;
    m.error.clear();
  });
}

// Ends a task or a preparation step; an empty error means success. Outside a step it frees MAINT,
// wakes whoever waits for it to be idle and requests a new update check.
void Upkeep::maint_done(std::string const& message, std::string const& error) {
  {
    // A step of a preparation: MAINT stays busy for the next one.
    std::lock_guard lock(prep_mutex_);
    if (prep_.in_step) {
      // Cleared by the step's own end, so a later maint_done counts as the end of the whole
      // preparation.
      prep_.in_step = false;
      // The full text is kept for the summary at the end, while the progress line shows only its
      // first line.
      if (!error.empty()) prep_.errors.push_back(error);
      std::string line = prep_.prefix + (error.empty() ? message : first_line(error));
      records_.update_maint([&](tools::MaintRecord& m) { m.message = line; });
      return;
    }
  }
  records_.update_maint([&](tools::MaintRecord& m) {
    m.busy = false;
    m.percent = 100;
    m.message = message;
    m.error = error;
  });
  {
    // busy is already false here. Taking idle_mutex_ before notifying keeps the wake-up from
    // falling between a waiter's look at busy and its going to sleep.
    std::lock_guard lock(idle_mutex_);
    idle_cv_.notify_all();
  }
  tools_.clear();
  reset_update_info(records_);
  check_update(true);
}

// The stop comes first so that running downloads and child processes can end early. The threads
// use this object's members, so they must be joined before those are destroyed.
Upkeep::~Upkeep() {
  stop_.request_stop();
  wait_idle();
}

// Starts work in the slot and then waits for the thread that was there. The swap must come first,
// because assigning to a joinable std::thread ends the program. The join happens outside
// threads_mutex_, so a slow old thread does not block others that need the mutex.
void Upkeep::replace_thread(std::thread& slot, std::function<void()> work) {
  std::thread old;
  {
    std::lock_guard lock(threads_mutex_);
    old.swap(slot);
    slot = std::thread(std::move(work));
  }
  if (old.joinable()) old.join();
}

// Does nothing when a task is already running. The previous thread may still be finishing after it
// freed MAINT, which is why replace_thread joins it.
void Upkeep::update_engine() {
  if (try_start(records_, "engine", "시작하는 중")) replace_thread(task_thread_, [this] { engine_task(); });
}

void Upkeep::install_ytdlp() {
  if (try_start(records_, "engine", "준비하는 중")) replace_thread(task_thread_, [this] { ytdlp_task(); });
}

void Upkeep::install_js_runtime() {
  if (try_start(records_, "js_runtime", "준비하는 중")) replace_thread(task_thread_, [this] { js_runtime_task(); });
}

// Acts only when the engine found is a package's script. Having no engine at all starts nothing
// here, unlike in update_engine.
void Upkeep::standalone_at_start() {
  auto plan = plan_engine_update(tools_.folders());
  if (plan && plan->system) install_ytdlp();
}

void Upkeep::prepare_tools() {
  {
    std::lock_guard lock(prep_mutex_);
    if (prep_.running) return;
  }
  // Claims MAINT before prep_ is touched, so of two callers that both passed the check above only
  // one goes on.
  if (!try_start(records_, "engine", "필요한 도구를 확인하는 중")) return;
  {
    std::lock_guard lock(prep_mutex_);
    // Replaces the whole state, errors of an earlier preparation included. It must be set before
    // the thread starts, so that await_preparation called right after this finds it running.
    prep_ = Preparation{.running = true};
  }
  replace_thread(task_thread_, [this] { prepare_task(); });
}

// Collects the missing tools as steps and runs them one after another on this thread. A failed
// step does not stop the next one, and the errors are gathered and reported together.
void Upkeep::prepare_task() {
  std::vector<std::pair<std::string, void (Upkeep::*)()>> steps;
  try {
    auto const& folders = tools_.folders();
    auto ytdlp = tools::ytdlp_path(folders);
    if (!ytdlp || (tools::engine_build(*ytdlp) == tools::EngineBuild::system && tools::engine_too_old(version_of(*ytdlp, folders.user_bin))))
      steps.emplace_back("engine", &Upkeep::ytdlp_task);
    if (!tools::ffmpeg_path(folders)) steps.emplace_back("ffmpeg", &Upkeep::ffmpeg_task);
    if (!tools::find_js_runtime(folders)) steps.emplace_back("js_runtime", &Upkeep::js_runtime_task);
  } catch (...) {
    // A failure while looking for tools is recorded like that of a step, and the steps collected
    // before it still run.
    std::lock_guard lock(prep_mutex_);
    prep_.errors.push_back(describe_current_failure());
  }
  std::size_t const n = steps.size();
  for (std::size_t i = 0; i < n && !stop_.stop_requested(); ++i) {
    {
      std::lock_guard lock(prep_mutex_);
      // With three steps the second one gets "2/3 · ". Setting in_step together with it makes that
      // step's maint_done leave MAINT busy.
      prep_.prefix = std::to_string(i + 1) + "/" + std::to_string(n) + " · ";
      prep_.in_step = true;
    }
    maint_progress(steps[i].first, 1, "준비하는 중");
    (this->*steps[i].second)();
    std::lock_guard lock(prep_mutex_);
    // The step's maint_done has normally cleared this already. It must be false before the final
    // maint_done, which would otherwise be taken for one more step and leave MAINT busy.
    prep_.in_step = false;
  }
  std::string error;
  {
    std::lock_guard lock(prep_mutex_);
    error = join(prep_.errors, "\n");
    prep_.prefix.clear();
  }
  // Comes before running goes false, so whoever await_preparation wakes finds MAINT already
  // finished.
  maint_done(error.empty() ? (n == 0 ? "필요한 도구가 모두 있습니다" : "필요한 도구를 모두 준비했습니다") : "", error);
  {
    std::lock_guard lock(prep_mutex_);
    prep_.running = false;
    prep_.last_error = error;
  }
  prep_cv_.notify_all();
}

// Returns an empty text when no preparation runs or when it succeeded, its errors joined by
// newlines when it failed, and nullopt when the stop came first.
std::optional<std::string> Upkeep::await_preparation(std::stop_token stop, std::function<void()> const& waiting) {
  std::unique_lock lock(prep_mutex_);
  // Only the preparation waited for counts: an older one's end is no one's.
  if (!prep_.running) return std::string();
  if (waiting) {
    // The callback runs without prep_mutex_, so it may take time or use this object. A preparation
    // that ends meanwhile is not missed, because the wait below tests its condition before
    // sleeping.
    lock.unlock();
    waiting();
    lock.lock();
  }
  // The preparation may take minutes; a stop must not wait for it.
  if (!prep_cv_.wait(lock, stop, [&] { return !prep_.running; })) return std::nullopt;
  return prep_.last_error;
}

void Upkeep::install_ffmpeg() {
  if (try_start(records_, "ffmpeg", "준비하는 중")) replace_thread(task_thread_, [this] { ffmpeg_task(); });
}

// Callers that arrive during a run join it instead of starting another, and all of them get its
// result. A stop ends only the caller's wait with none; the run itself goes on.
EngineUpdate Upkeep::engine_update_cancelable(std::stop_token stop) {
  std::unique_lock lock(auto_mutex_);
  if (!auto_running_) {
    auto_running_ = true;
    // auto_running_ is already set, so no second run can start while the lock is released for
    // starting the thread and joining the previous one.
    lock.unlock();
    replace_thread(auto_thread_, [this] {
      // Stands when engine_self_update throws. The exception must not leave the thread, and the
      // waiters still need a result and a new generation to wake up.
      EngineUpdate result = EngineUpdate::failed;
      try {
        result = engine_self_update();
      } catch (...) {
      }
      std::lock_guard l(auto_mutex_);
      auto_result_ = result;
      auto_running_ = false;
      ++auto_generation_;
      auto_cv_.notify_all();
    });
    // The run may already be over here. If it moved auto_generation_ from 4 to 5, seen becomes 4
    // and the wait below returns at once; if it still runs, seen is 4 and the step to 5 ends the
    // wait.
    lock.lock();
  }
  // A run that ended before this caller looked counts as this one's.
  unsigned long const seen = auto_running_ ? auto_generation_ : auto_generation_ - 1;
  // The update may wait minutes for another one; a stop must not.
  if (!auto_cv_.wait(lock, stop, [&] { return auto_generation_ != seen; })) return EngineUpdate::none;
  return auto_result_;
}

// Makes one automatic attempt, or returns the remembered result of a recent one. engine_lock_ is
// held throughout, so a second caller waits and then finds the first one's result.
EngineUpdate Upkeep::engine_self_update() {
  std::lock_guard hold(engine_lock_);
  {
    EngineTried last = engine_tried();
    // A failure has its own window, apart from that of the other results. EngineUpdate::none means
    // that no attempt is remembered, so the window does not apply.
    double window = last.r == EngineUpdate::failed ? ENGINE_TRIED_FAILED_WINDOW : ENGINE_TRIED_WINDOW;
    if (last.r != EngineUpdate::none && now_seconds() - last.t < window) return last.r;
  }
  std::stop_token const stop = stop_.get_token();
  {
    // A running task goes first, for ENGINE_BUSY_WAIT at most.
    std::unique_lock lock(idle_mutex_);
    // Ends when MAINT is idle, when the time is up or on a stop. Only the stop is told apart, just
    // below.
    idle_cv_.wait_for(lock, stop, ENGINE_BUSY_WAIT, [&] { return !records_.maint().busy; });
  }
  // Closing: nothing new starts, and no attempt is remembered.
  if (stop.stop_requested()) return EngineUpdate::failed;
  EngineUpdate result = EngineUpdate::failed;
  // True once maint_progress has made MAINT busy, which obliges this method to call maint_done. An
  // attempt that fails earlier, for example without any engine, leaves the record alone.
  bool started = false;
  try {
    auto plan = plan_engine_update(tools_.folders());
    if (plan && plan->system) {
      maint_progress("engine", 50, "자동 복구 — 엔진을 최신으로 바꾸는 중");
      started = true;
      EngineResult r = install_standalone_engine(services_, *plan, [](int, std::string const&) {}, stop);
      tools_.clear();
      result = r == EngineResult::same ? EngineUpdate::same : EngineUpdate::updated;
    } else if (plan) {
      // Ends with this branch, so after a failed "-U" the copied engine is gone before maint_done
      // below requests the new check.
      UserBinChange change(plan->target.parent_path());
      if (!same_file(plan->found, plan->target)) {
        copy_engine(plan->found, plan->target);
        change.added(plan->target);
      }
      maint_progress("engine", 50, "자동 복구 — 엔진을 최신으로 바꾸는 중");
      started = true;
      tools::QuietResult update = tools::run_quiet({path_to_utf8(plan->target), "-U"}, plan->user_bin, ENGINE_UPDATE_TIMEOUT, stop);
      tools_.clear();
      if (update.code == 0) {
        change.keep();
        result = says_up_to_date(update.output) ? EngineUpdate::same : EngineUpdate::updated;
      }
    }
  } catch (...) {
    result = EngineUpdate::failed;
  }
  if (started) {
    if (result == EngineUpdate::updated)
      maint_done("자동 복구로 엔진을 최신으로 바꿨습니다");
    else if (result == EngineUpdate::same)
      maint_done("엔진은 이미 최신입니다");
    else
      maint_done("", "자동 엔진 업데이트에 실패했습니다");
  }
  // Failures are remembered too, so that jobs failing one after another do not each start an
  // update.
  set_engine_tried({now_seconds(), result});
  return result;
}

// The download takes up to 85 percent of the bar and leaves the rest to the extraction: 50 of 200
// MiB gives 21 and "50MB / 200MB". An unknown total of 0 gives a fixed 40 and only the amount
// received.
DownloadProgress download_progress(std::uint64_t got, std::uint64_t total) {
  constexpr std::uint64_t MIB = 1048576;
  int percent = 40;
  std::string message = "내려받는 중 · " + std::to_string(got / MIB) + "MB";
  if (total > 0) {
    percent = static_cast<int>(std::min<std::uint64_t>(got, total) * 85 / total);
    message += " / " + std::to_string(total / MIB) + "MB";
  }
  // Never below 2, the value ffmpeg_task shows before the first chunk, so the bar does not jump
  // back.
  return {std::max(2, percent), message};
}

net::Request download_request(std::string const& url, std::stop_token stop) {
  net::Request request;
  request.url = url;
  request.limits = {DOWNLOAD_TIMEOUT, DOWNLOAD_TIMEOUT, DOWNLOAD_DEADLINE};
  request.max_redirects = 10;
  request.stop = std::move(stop);
  return request;
}

// The status is looked at only after get_to_file has returned, so dest may exist even when this
// throws. The tasks remove their download at the end in either case.
void download_file(net::Request const& request, fs::path const& dest, net::ChunkFn const& on_chunk) {
  net::Reply reply = net::get_to_file(request, dest, on_chunk);
  if (reply.status < 200 || reply.status >= 300) throw Error(Failure::http, "HTTP Error " + std::to_string(reply.status));
}

void download_zip(settings::Services const& services, std::string const& url, fs::path const& dest,
                  std::function<void(DownloadProgress const&)> const& progress, std::stop_token stop) {
  // The chunk callback adds to this by reference, which holds because download_file returns only
  // when the transfer is over. An empty progress function is allowed.
  std::uint64_t got = 0;
  net::Request request = download_request(url, std::move(stop));
  // The publisher's server is trusted as its checksum's is.
  request.extra_ca_file = services.update_ca_file;
  download_file(request, dest, [&](std::string_view chunk, std::uint64_t total) {
    got += chunk.size();
    if (progress) progress(download_progress(got, total));
  });
}

// An empty os marks a source for every system. Only the setting is lower-cased, so VELLOMI_HOST_OS
// has to be lower-case itself.
bool source_fits_here(std::string const& os) { return os.empty() || lower_ascii(os) == VELLOMI_HOST_OS; }

// Returns a copy, so the time and the result belong to the same attempt even if another thread
// stores a new one right after.
EngineTried Upkeep::engine_tried() const {
  std::lock_guard lock(tried_mutex_);
  return engine_tried_;
}

void Upkeep::set_engine_tried(EngineTried tried) {
  std::lock_guard lock(tried_mutex_);
  engine_tried_ = std::move(tried);
}

// Takes the threads out of their slots under the mutex and joins them outside it. The check thread
// is fetched only after the other two have ended, because their last act may have put a new one
// there.
void Upkeep::wait_idle() {
  std::thread task, check, automatic;
  {
    std::lock_guard lock(threads_mutex_);
    task.swap(task_thread_);
    automatic.swap(auto_thread_);
  }
  // The task and the automatic update re-request a check as they end.
  if (task.joinable()) task.join();
  if (automatic.joinable()) automatic.join();
  {
    std::lock_guard lock(threads_mutex_);
    check.swap(check_thread_);
  }
  if (check.joinable()) check.join();
}

}  // namespace vellomi::engine
