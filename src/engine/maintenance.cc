#include "engine/maintenance.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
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
#include "engine/curl_handle.h"
#include "engine/update_check.h"
#include "engine/upkeep.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "settings/files.h"
#include "settings/folders.h"
#include "settings/services.h"
#include "tools/child.h"
#include "tools/find_tool.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::engine {

namespace fs = std::filesystem;

namespace {

constexpr char DOWNLOAD_FAILED[] = "내려받기 실패 — 인터넷 연결을 확인하세요.\n";
constexpr char DIGEST_MISMATCH[] =
    "내려받은 압축 파일이 예상한 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";
constexpr char NO_DIGEST[] =
    "내려받은 압축 파일을 확인할 SHA-256 값이 설정돼 있지 않아 아무것도 설치하지 않았습니다.";
constexpr std::size_t UPDATE_TAIL_CHARS = 600;

// Test-and-set of busy as one step.
bool try_start(std::string const& what, std::string const& message) {
  bool started = false;
  tools::update_maint([&](tools::MaintRecord& m) {
    if (m.busy) return;
    m = {true, what, 1, message, ""};
    started = true;
  });
  return started;
}

std::string last_chars(std::string const& text, std::size_t n) {
  std::u32string cps = to_u32(text);
  if (cps.size() <= n) return from_u32(cps);
  return from_u32(std::u32string_view(cps).substr(cps.size() - n));
}

void remove_quietly(fs::path const& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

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
  fs::permissions(tmp.path(), fs::status(found).permissions(), fs::perm_options::replace);
  fs::last_write_time(tmp.path(), fs::last_write_time(found));
  tmp.commit();
}

// Locates yt-dlp and makes sure it sits in USER_BIN; nullopt when not found.
// on_copy runs just before a copy is made.
template <class OnCopy>
std::optional<fs::path> engine_in_user_bin(OnCopy on_copy) {
  auto found = tools::ytdlp_path();
  if (!found) return std::nullopt;
  fs::path user_bin = settings::folders().user_bin;
  fs::create_directories(user_bin);
  fs::path target = user_bin / found->filename();
  if (!same_file(*found, target)) {
    on_copy();
    copy_engine(*found, target);
  }
  return target;
}

bool says_up_to_date(std::string const& output) { return contains(lower_ascii(output), "up to date"); }

}  // namespace

void Upkeep::engine_task() {
  try {
    maint_progress("engine", 10, "엔진 위치를 확인하는 중");
    auto target = engine_in_user_bin([] { maint_progress("engine", 30, "사용자 폴더로 복사하는 중"); });
    if (!target) {
      maint_done("", "yt-dlp 를 찾지 못했습니다.");
      return;
    }
    maint_progress("engine", 55, "최신 버전을 확인하는 중");
    tools::QuietResult update = tools::run_quiet({target->string(), "-U"}, ENGINE_UPDATE_TIMEOUT);
    if (update.code != 0) {
      maint_done("", "업데이트 실패\n" + last_chars(update.output, UPDATE_TAIL_CHARS));
      return;
    }
    tools::clear_tool_cache();
    tools::QuietResult ver = tools::run_quiet({target->string(), "--version"}, ENGINE_VERSION_TIMEOUT);
    std::string version;
    if (ver.code == 0 && !ver.output.empty()) {
      auto nl = ver.output.find('\n');
      version = trim(nl == std::string::npos ? ver.output : ver.output.substr(0, nl));
    }
    if (says_up_to_date(update.output)) {
      maint_done(version.empty() ? "이미 최신입니다" : "이미 최신입니다 (버전 " + version + ")");
    } else {
      maint_done(version.empty() ? "엔진 업데이트 완료" : "엔진을 최신 " + version + " 으로 업데이트했습니다");
    }
  } catch (...) {
    maint_done("", describe_current_failure());
  }
}

namespace {

// ---- download ----

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct DownloadState {
  CURL* curl = nullptr;
  std::FILE* out = nullptr;
  std::uint64_t got = 0;
  bool write_failed = false;
};

std::uint64_t content_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return 0;
  return static_cast<std::uint64_t>(length);
}

std::size_t write_chunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<DownloadState*>(user);
  std::size_t n = size * count;
  if (n && std::fwrite(data, 1, n, state->out) != n) {
    state->write_failed = true;
    return 0;
  }
  state->got += n;
  DownloadProgress p = download_progress(state->got, content_length(state->curl));
  maint_progress("ffmpeg", p.percent, p.message);
  return n;
}

std::string to_hex(unsigned char const* bytes, std::size_t n) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 15];
  }
  return out;
}

struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string sha256_file(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError("파일을 열 수 없습니다: " + path.string());
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw RuntimeError("SHA-256 unavailable");
  std::vector<char> buf(DOWNLOAD_CHUNK);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw OSError("파일을 읽을 수 없습니다: " + path.string());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return to_hex(md, len);
}

// A source failed because its digest did not match.
struct DigestMismatch : Error {
  explicit DigestMismatch(char const* text = DIGEST_MISMATCH) : Error(Failure::digest_mismatch, text) {}
};

// ---- extraction ----

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct BadZipFile : Error {
  explicit BadZipFile(std::string const& d) : Error(Failure::bad_zip_file, d) {}
};

// The last component of an archive name, lower-cased; both separators count
// because some Windows tools write backslashes.
std::string base_name_lower(std::string const& name) {
  auto slash = name.find_last_of("/\\");
  return lower_ascii(slash == std::string::npos ? name : name.substr(slash + 1));
}

void extract_entry(zip_t* archive, zip_uint64_t index, fs::path const& dest) {
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) throw BadZipFile(zip_strerror(archive));
  settings::TempFile tmp(dest);
  {
    std::unique_ptr<std::FILE, FileCloser> out(platform::open_c_file(tmp.path(), "wb"));
    if (!out) throw OSError("파일을 만들 수 없습니다: " + path_to_utf8(tmp.path()));
    std::vector<char> buf(DOWNLOAD_CHUNK);
    while (true) {
      zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
      if (n < 0) throw BadZipFile(zip_file_strerror(entry.get()));
      if (n == 0) break;
      if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n))
        throw OSError("파일을 쓸 수 없습니다: " + tmp.path().string());
    }
    if (std::fclose(out.release()) != 0) throw OSError("파일을 쓸 수 없습니다: " + tmp.path().string());
  }
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  tmp.commit();
}

// Writes the tools found in the archive into user_bin; returns whether
// ffmpeg was among them. Only the fixed tool names are written, so no name
// inside the archive can point elsewhere.
bool extract_tools(fs::path const& zip_path, fs::path const& user_bin) {
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path_to_utf8(zip_path).c_str(), ZIP_RDONLY, &err));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, err);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw BadZipFile(text);
  }
  std::string const ffmpeg = platform::program_file_name(tools::FFMPEG_NAME);
  std::string const ffprobe = platform::program_file_name(tools::FFPROBE_NAME);
  bool found_ffmpeg = false;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    char const* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (!raw) continue;
    std::string name = raw;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;  // a folder
    std::string base = base_name_lower(name);
    if (base != ffmpeg && base != ffprobe) continue;
    extract_entry(archive.get(), static_cast<zip_uint64_t>(i), user_bin / (base == ffmpeg ? ffmpeg : ffprobe));
    if (base == ffmpeg) found_ffmpeg = true;
  }
  return found_ffmpeg;
}

}  // namespace

void Upkeep::ffmpeg_task() {
  fs::path download = settings::folders().data_dir / DOWNLOAD_FILE_NAME;
  try {
    std::optional<std::string> last_failure;
    bool last_was_mismatch = false;
    bool downloaded = false;
    for (auto const& source : settings::services().ffmpeg_zips) {
      try {
        maint_progress("ffmpeg", 2, "내려받는 중");
        fs::create_directories(download.parent_path());
        download_zip(source.url, download);
        // Programs are installed only when their archive matches a known
        // digest; an archive that cannot be checked is refused like a wrong one.
        if (trim(source.sha256).empty()) throw DigestMismatch(NO_DIGEST);
        if (sha256_file(download) != lower_ascii(trim(source.sha256))) throw DigestMismatch();
        downloaded = true;
        break;
      } catch (DigestMismatch const& e) {
        last_failure = e.what();
        last_was_mismatch = true;
      } catch (...) {
        last_failure = describe_current_failure();
        last_was_mismatch = false;
      }
    }
    if (!downloaded) {
      std::string error = !last_failure ? std::string(DOWNLOAD_FAILED) + "ValueError: 내려받을 주소가 없습니다."
                          : last_was_mismatch ? *last_failure
                                              : std::string(DOWNLOAD_FAILED) + *last_failure;
      maint_done("", error);
    } else {
      maint_progress("ffmpeg", 90, "압축을 푸는 중");
      fs::path user_bin = settings::folders().user_bin;
      fs::create_directories(user_bin);
      if (!extract_tools(download, user_bin))
        maint_done("", "압축 파일 안에서 ffmpeg 를 찾지 못했습니다.");
      else
        maint_done("ffmpeg 설치 완료");
    }
  } catch (...) {
    maint_done("", std::string(DOWNLOAD_FAILED) + describe_current_failure());
  }
  remove_quietly(download);
}

void maint_progress(std::string const& what, int percent, std::string const& message) {
  tools::update_maint([&](tools::MaintRecord& m) {
    m.busy = true;
    m.what = what;
    m.percent = percent;
    m.message = message;
    m.error.clear();
  });
}

void Upkeep::maint_done(std::string const& message, std::string const& error) {
  tools::update_maint([&](tools::MaintRecord& m) {
    m.busy = false;
    m.percent = 100;
    m.message = message;
    m.error = error;
  });
  tools::clear_tool_cache();
  reset_update_info();
  check_update(true);
}

Upkeep::~Upkeep() { wait_idle(); }

void Upkeep::replace_thread(std::thread& slot, std::function<void()> work) {
  std::thread old;
  {
    std::lock_guard lock(threads_mutex_);
    old.swap(slot);
    slot = std::thread(std::move(work));
  }
  if (old.joinable()) old.join();
}

void Upkeep::update_engine() {
  if (try_start("engine", "시작하는 중")) replace_thread(task_thread_, [this] { engine_task(); });
}

void Upkeep::install_ffmpeg() {
  if (try_start("ffmpeg", "준비하는 중")) replace_thread(task_thread_, [this] { ffmpeg_task(); });
}

std::string Upkeep::engine_update_cancelable(std::function<bool()> const& canceled) {
  std::unique_lock lock(auto_mutex_);
  if (!auto_running_) {
    auto_running_ = true;
    lock.unlock();
    replace_thread(auto_thread_, [this] {
      std::string result;
      try {
        result = engine_self_update();
      } catch (...) {
        result = "failed";
      }
      std::lock_guard l(auto_mutex_);
      auto_result_ = result;
      auto_running_ = false;
      ++auto_generation_;
      auto_cv_.notify_all();
    });
    lock.lock();
  }
  // A run that ended before this caller looked counts as this one's.
  unsigned long const seen = auto_running_ ? auto_generation_ : auto_generation_ - 1;
  while (auto_generation_ == seen) {
    // The update may wait minutes for another one; a cancel must not.
    if (canceled()) return "";
    auto_cv_.wait_for(lock, std::chrono::milliseconds(200));
  }
  return auto_result_;
}

std::string Upkeep::engine_self_update() {
  std::lock_guard hold(engine_lock_);
  {
    EngineTried last = engine_tried();
    double window = last.r == "failed" ? ENGINE_TRIED_FAILED_WINDOW : ENGINE_TRIED_WINDOW;
    if (!last.r.empty() && now_seconds() - last.t < window) return last.r;
  }
  for (int i = 0; i < 300; ++i) {
    if (!tools::maint().busy) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::string result = "failed";
  bool started = false;
  try {
    auto target = engine_in_user_bin([] {});
    if (target) {
      maint_progress("engine", 50, "자동 복구 — 엔진을 최신으로 바꾸는 중");
      started = true;
      tools::QuietResult update = tools::run_quiet({target->string(), "-U"}, ENGINE_UPDATE_TIMEOUT);
      tools::clear_tool_cache();
      if (update.code == 0) result = says_up_to_date(update.output) ? "same" : "updated";
    }
  } catch (...) {
    result = "failed";
  }
  if (started) {
    if (result == "updated")
      maint_done("자동 복구로 엔진을 최신으로 바꿨습니다");
    else if (result == "same")
      maint_done("엔진은 이미 최신입니다");
    else
      maint_done("", "자동 엔진 업데이트에 실패했습니다");
  }
  set_engine_tried({now_seconds(), result});
  return result;
}

DownloadProgress download_progress(std::uint64_t got, std::uint64_t total) {
  constexpr std::uint64_t MIB = 1048576;
  int percent = 40;
  std::string message = "내려받는 중 · " + std::to_string(got / MIB) + "MB";
  if (total > 0) {
    percent = static_cast<int>(std::min<std::uint64_t>(got, total) * 85 / total);
    message += " / " + std::to_string(total / MIB) + "MB";
  }
  return {std::max(2, percent), message};
}

void download_zip(std::string const& url, fs::path const& dest) {
  CurlHandle curl = new_curl_handle();
  if (!curl) throw RuntimeError("curl_easy_init failed");
  std::unique_ptr<std::FILE, FileCloser> out(platform::open_c_file(dest, "wb"));
  if (!out) throw OSError("파일을 만들 수 없습니다: " + path_to_utf8(dest));
  DownloadState state{curl.get(), out.get()};
  char errbuf[CURL_ERROR_SIZE] = {0};
  long const wait = static_cast<long>(DOWNLOAD_TIMEOUT);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, APP_UA);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, wait);
  // No data for a whole minute ends the transfer.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, wait);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, static_cast<long>(DOWNLOAD_CHUNK));
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_chunk);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
  CURLcode rc = curl_easy_perform(curl.get());
  if (state.write_failed) throw OSError("파일을 쓸 수 없습니다: " + dest.string());
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
      long status = 0;
      curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
      throw Error(Failure::http, "HTTP Error " + std::to_string(status));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) throw Error(Failure::timeout, reason);
    throw Error(Failure::url, reason);
  }
  if (std::fclose(out.release()) != 0) throw OSError("파일을 쓸 수 없습니다: " + dest.string());
}

EngineTried Upkeep::engine_tried() const {
  std::lock_guard lock(tried_mutex_);
  return engine_tried_;
}

void Upkeep::set_engine_tried(EngineTried tried) {
  std::lock_guard lock(tried_mutex_);
  engine_tried_ = std::move(tried);
}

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
