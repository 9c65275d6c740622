#include "update/download.h"

#include <openssl/evp.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>

#include "core/app.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/detached.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/self_update.h"
#include "settings/services.h"
#include "tools/child.h"
#include "update/address.h"
#include "update/https_client.h"
#include "update/state.h"

namespace vellomi::update {

namespace {

constexpr std::size_t CHUNK = 131072;
constexpr std::uintmax_t MIN_INSTALLER = 1000000;
constexpr long CONNECT_SECONDS = 30;
constexpr long READ_SECONDS = 30;
constexpr int MAX_REDIRECTS = 5;
constexpr double SIGNATURE_TIMEOUT = 60;

using Clock = std::chrono::system_clock;

bool is_hash(std::string const& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string hex(unsigned char const* bytes, unsigned n) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 15];
  }
  return out;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Removes the partial file on every way out.
struct PartFile {
  std::filesystem::path path;
  ~PartFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

// One transfer's state: the body goes out in whole chunks, each behind the
// deadline check, into the file and the digest.
struct Transfer {
  CURL* curl = nullptr;
  std::FILE* file = nullptr;
  EVP_MD_CTX* digest = nullptr;
  DownloadProgress const* progress = nullptr;
  std::optional<Clock::time_point> deadline;
  std::string pending;
  std::string head;  // the first bytes, for the executable mark
  std::uint64_t got = 0;
  std::exception_ptr failure;

  bool passing() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
  }

  std::uint64_t announced() const {
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
  }

  void flush_chunk(std::size_t n) {
    if (deadline && Clock::now() >= *deadline) throw UpdateError("내려받기가 너무 오래 걸려 중단했습니다.");
    if (std::fwrite(pending.data(), 1, n, file) != n) throw OSError("설치파일을 쓰지 못했습니다.");
    EVP_DigestUpdate(digest, pending.data(), n);
    if (head.size() < 4) head.append(pending.data(), std::min<std::size_t>(n, 4 - head.size()));
    got += n;
    pending.erase(0, n);
    if (*progress) (*progress)(got, announced());
  }

  void take(char const* data, std::size_t n) {
    pending.append(data, n);
    while (pending.size() >= CHUNK) flush_chunk(CHUNK);
  }

  void finish() {
    if (!pending.empty()) flush_chunk(pending.size());
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t->passing()) return n;  // a redirect's or an error's own body
  try {
    t->take(data, n);
    return n;
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
}

// Also ends a stalled transfer once the deadline has passed.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->deadline && Clock::now() >= *t->deadline) {
    t->failure = std::make_exception_ptr(UpdateError("내려받기가 너무 오래 걸려 중단했습니다."));
    return 1;
  }
  return 0;
}

std::string where_of(std::string const& target) {
  auto a = parse_address(target);
  return a && !a->host.empty() ? a->host : target;
}

// Fetches url into the partial file, following redirects only onto the
// update server.
void fetch(std::string url, Transfer& t) {
  CurlHandle curl = new_https_handle();
  t.curl = curl.get();
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_USERAGENT, APP_UA);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, CONNECT_SECONDS);
  // Each wait for data may take this long before the transfer ends.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, READ_SECONDS);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(CHUNK));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  for (int hop = 0;; ++hop) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    errbuf[0] = 0;
    CURLcode rc = curl_easy_perform(c);
    if (t.failure) std::rethrow_exception(t.failure);
    if (rc != CURLE_OK) {
      std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      throw Error(rc == CURLE_OPERATION_TIMEDOUT ? Failure::timeout : Failure::url, reason);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      if (!location) throw Error(Failure::http, "HTTP Error " + std::to_string(status));
      std::string next = location;
      auto a = parse_address(next);
      if (!a || !on_update_server(*a)) throw UpdateError("허용되지 않은 이동: " + where_of(next));
      if (hop + 1 > MAX_REDIRECTS) throw UpdateError("이동이 너무 많아 내려받기를 중단했습니다.");
      url = next;
      continue;
    }
    if (status < 200 || status >= 300) throw Error(Failure::http, "HTTP Error " + std::to_string(status));
    t.finish();
    return;
  }
}

void receive(std::string const& url, std::filesystem::path const& part, DownloadProgress const& progress,
             std::string const& sha, std::optional<Clock::time_point> deadline) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_c_file(part, "wb"));
  if (!file) throw OSError("설치파일을 만들지 못했습니다.");
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) throw RuntimeError("SHA-256");
  Transfer t;
  t.file = file.get();
  t.digest = digest.get();
  t.progress = &progress;
  t.deadline = deadline;
  // The first chunk is due now.
  if (deadline && Clock::now() >= *deadline) throw UpdateError("내려받기가 너무 오래 걸려 중단했습니다.");
  fetch(url, t);
  if (std::fclose(file.release()) != 0) throw OSError("설치파일을 쓰지 못했습니다.");
  if (!platform::has_executable_mark(t.head) || t.got < MIN_INSTALLER)
    throw UpdateError("올바른 설치파일을 받지 못했습니다.");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(digest.get(), md, &len);
  if (hex(md, len) != sha) throw UpdateError("무결성 검증 실패(해시 불일치) — 실행하지 않았습니다.");
}

std::string collapse_space(std::string const& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

std::filesystem::path tmpdir() { return platform::temp_dir(); }

std::filesystem::path setup_dest(std::string const& target) {
  std::string t = target.empty() ? std::string("x") : replace_all(target, ".", "_");
  return tmpdir() / path_from_utf8("vellomi_update_" + t + "_" + std::to_string(platform::current_process_id()) +
                                   platform::installer_extension());
}

void download(std::string const& url, std::filesystem::path const& dest, DownloadProgress const& progress,
              std::string const& sha256, std::optional<Clock::time_point> deadline) {
  std::string sha = lower_ascii(trim(sha256));
  if (!is_hash(sha)) throw UpdateError("무결성 해시가 없어 자동 업데이트를 중단했습니다.");
  auto address = parse_address(url);
  if (!address || !on_update_server(*address)) throw UpdateError("허용되지 않은 다운로드 주소입니다.");
  PartFile part{dest.parent_path() / path_from_utf8(path_to_utf8(dest.filename()) + ".part")};
  receive(url, part.path, progress, sha, deadline);
  platform::replace_file(part.path, dest);
  std::error_code ec;
  auto size = std::filesystem::file_size(dest, ec);
  if (ec || size < MIN_INSTALLER) throw UpdateError("받은 설치파일이 사라졌습니다(백신 격리 의심).");
  SignatureVerdict verdict = verify_signature(dest);
  if (!verdict.accepted) {
    std::filesystem::remove(dest, ec);
    throw UpdateError("설치파일 서명 확인 실패 — 실행하지 않았습니다(" + verdict.reason + ").");
  }
}

SignatureVerdict verify_signature(std::filesystem::path const& file) {
  std::string publisher = trim(settings::services().expect_publisher);
  if (publisher.empty()) return {true, "서명 검증 안 함(인증서 미도입)"};
  try {
    auto command = platform::signature_command(file);
    if (!command) return {false, "이 시스템에서는 서명을 확인할 수 없음"};
    platform::SpawnOptions options;
    options.argv = command->argv;
    options.env = command->env;
    options.stdin_null = true;
    tools::LimitedRun run = tools::run_with_limit(options, SIGNATURE_TIMEOUT);
    if (!run.code) throw Error(Failure::timeout, "timed out");
    std::vector<std::string> lines;
    for (auto const& line : split(utf8_replace_invalid(run.out), "\n")) {
      std::string t = trim(line);
      if (!t.empty()) lines.push_back(t);
    }
    if (lines.empty()) {
      std::string detail = collapse_space(utf8_replace_invalid(run.err));
      auto cps = to_u32(detail);
      if (cps.size() > 120) detail = from_u32(cps.substr(0, 120));
      return {false, "서명 정보를 읽지 못함(" + (detail.empty() ? std::string("출력 없음") : detail) + ")"};
    }
    if (lines[0] != "Valid") return {false, "서명 상태 " + lines[0]};
    std::string subject = join(std::vector<std::string>(lines.begin() + 1, lines.end()), " ");
    if (!contains(lower_ascii(subject), lower_ascii(publisher))) return {false, "발행자 불일치"};
    return {true, "서명 확인됨"};
  } catch (...) {
    return {false, "서명 확인 중 오류(" + describe_current_failure() + ")"};
  }
}

}  // namespace vellomi::update
