/*
 * Downloads the installer and returns normally only after its checks have passed. download refuses
 * a malformed hash or a foreign address before any request, then receive lets fetch write a
 * partial file while Transfer sees the pieces: it feeds the digest, keeps the first bytes and
 * reports progress. Once mark, size and hash fit, the partial file replaces the destination, whose
 * size and signature are checked last. The deadline covers the transfer with its redirects, and
 * failures reach the caller as exceptions.
 */
#include "update/download.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>

#include "core/app.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "net/digest.h"
#include "net/http.h"
#include "platform/detached.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/self_update.h"
#include "settings/services.h"
#include "tools/child.h"
#include "update/address.h"
#include "update/state.h"

namespace vellomi::update {

namespace {

constexpr std::size_t CHUNK = 131072;
constexpr std::uintmax_t MIN_INSTALLER = 1000000;
constexpr std::chrono::seconds CONNECT_LIMIT{30};
constexpr std::chrono::seconds READ_LIMIT{30};
// The whole download when the caller gives no deadline.
constexpr std::chrono::hours UNBOUNDED_LIMIT{1};
constexpr char TOO_SLOW[] = "내려받기가 너무 오래 걸려 중단했습니다.";
constexpr int MAX_REDIRECTS = 5;
constexpr double SIGNATURE_TIMEOUT = 60;

using Clock = std::chrono::system_clock;

bool is_hash(std::string const& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Removes the partial file on every way out.
struct PartFile {
  std::filesystem::path path;
  // Must not throw: during unwinding from a failed download a second exception would end the
  // program, so a missing file or a failed removal only sets ec.
  ~PartFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

// What the pieces of the body go through as they reach the file: the
// digest, the first bytes for the executable mark, and the progress in
// whole chunks, each behind the deadline check.
struct Transfer {
  net::Sha256 digest;
  DownloadProgress const* progress = nullptr;
  std::optional<Clock::time_point> deadline;
  std::string head;  // the first bytes, for the executable mark
  std::uint64_t got = 0;
  std::uint64_t reported = 0;
  std::uint64_t announced = 0;

  // The deadline is tested before the callback, and a throw from either one leaves through the
  // transfer that is running.
  void report(std::uint64_t upto) {
    if (deadline && Clock::now() >= *deadline) throw UpdateError(TOO_SLOW);
    reported = upto;
    if (*progress) (*progress)(reported, announced);
  }

  // Pieces need not match chunks: after 100000 and then 200000 bytes, got is 300000 and the loop
  // reports 131072 and 262144; finish then reports 300000.
  void take(std::string_view piece, std::uint64_t total) {
    digest.update(piece);
    // The mark may arrive split: pieces of 1 and 10 bytes add 1 and then 3 bytes.
    if (head.size() < 4) head.append(piece.substr(0, 4 - head.size()));
    got += piece.size();
    announced = total;
    while (got - reported >= CHUNK) report(reported + CHUNK);
  }

  void finish() {
    if (got > reported) report(got);
  }
};

std::string where_of(std::string const& target) {
  auto a = parse_address(target);
  return a && !a->host.empty() ? a->host : target;
}

// Fetches url into the partial file, following redirects only onto the
// update server.
void fetch(settings::Services const& services, std::string url, std::filesystem::path const& part, Transfer& t,
           std::stop_token stop) {
  net::Request request;
  request.https_only = true;
  // Redirects are followed by the loop below, so that each new address passes on_update_server
  // before it is requested.
  request.max_redirects = 0;
  request.extra_ca_file = services.update_ca_file;
  request.stop = std::move(stop);
  for (int hop = 0;; ++hop) {
    request.url = url;
    // Worked out anew for each hop, so all redirects draw on one deadline.
    auto left = t.deadline ? std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - Clock::now())
                           : std::chrono::milliseconds(UNBOUNDED_LIMIT);
    if (left.count() <= 0) throw UpdateError(TOO_SLOW);
    request.limits = {CONNECT_LIMIT, READ_LIMIT, left};
    net::Reply reply;
    try {
      reply = net::get_to_file(request, part, [&](std::string_view piece, std::uint64_t total) { t.take(piece, total); });
    } catch (net::NetError const& e) {
      if (e.fault() == net::Fault::deadline) throw UpdateError(TOO_SLOW);
      throw;
    }
    long status = reply.status;
    if (status >= 300 && status < 400) {
      if (reply.redirect_url.empty()) throw Error(Failure::http, "HTTP Error " + std::to_string(status));
      std::string next = reply.redirect_url;
      auto a = parse_address(next);
      if (!a || !on_update_server(services, *a)) throw UpdateError("허용되지 않은 이동: " + where_of(next));
      // Five redirects are followed; the sixth, met at hop 5, stops the download.
      if (hop + 1 > MAX_REDIRECTS) throw UpdateError("이동이 너무 많아 내려받기를 중단했습니다.");
      url = next;
      continue;
    }
    if (status < 200 || status >= 300) throw Error(Failure::http, "HTTP Error " + std::to_string(status));
    t.finish();
    return;
  }
}

void receive(settings::Services const& services, std::string const& url, std::filesystem::path const& part,
             DownloadProgress const& progress, std::string const& sha, std::optional<Clock::time_point> deadline,
             std::stop_token stop) {
  Transfer t;
  t.progress = &progress;
  t.deadline = deadline;
  // The first chunk is due now.
  if (deadline && Clock::now() >= *deadline) throw UpdateError(TOO_SLOW);
  fetch(services, url, part, t, std::move(stop));
  // Tested before the hash, so a short page or other wrong content is reported as no installer
  // rather than as a mismatch.
  if (!platform::has_executable_mark(t.head) || t.got < MIN_INSTALLER)
    throw UpdateError("올바른 설치파일을 받지 못했습니다.");
  // The digest grew as the pieces arrived, so the file is not read again. The comparison is by
  // exact text and needs the lower-cased hash from download.
  if (t.digest.hex() != sha) throw UpdateError("무결성 검증 실패(해시 불일치) — 실행하지 않았습니다.");
}

// Turns "  a   b " into "a b": a space is written only before a following character, so none leads
// or trails.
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

// The process id keeps two running copies from writing to one file.
std::filesystem::path setup_dest(std::string const& target) {
  std::string t = target.empty() ? std::string("x") : replace_all(target, ".", "_");
  return tmpdir() / path_from_utf8("vellomi_update_" + t + "_" + std::to_string(platform::current_process_id()) +
                                   platform::installer_extension());
}

void download(settings::Services const& services, std::string const& url, std::filesystem::path const& dest,
              DownloadProgress const& progress, std::string const& sha256, std::optional<Clock::time_point> deadline,
              std::stop_token stop) {
  std::string sha = lower_ascii(trim(sha256));
  if (!is_hash(sha)) throw UpdateError("무결성 해시가 없어 자동 업데이트를 중단했습니다.");
  auto address = parse_address(url);
  if (!address || !on_update_server(services, *address)) throw UpdateError("허용되지 않은 다운로드 주소입니다.");
  // The partial file lies in the destination's folder, and dest gets its content only after
  // receive has accepted it.
  PartFile part{dest.parent_path() / path_from_utf8(path_to_utf8(dest.filename()) + ".part")};
  receive(services, url, part.path, progress, sha, deadline, std::move(stop));
  platform::replace_file(part.path, dest);
  std::error_code ec;
  // Measured again on disk, because the file can be removed or shortened after its bytes were
  // counted in memory.
  auto size = std::filesystem::file_size(dest, ec);
  if (ec || size < MIN_INSTALLER) throw UpdateError("받은 설치파일이 사라졌습니다(백신 격리 의심).");
  SignatureVerdict verdict = verify_signature(services, dest);
  if (!verdict.accepted) {
    // A failed removal is left in ec, so the signature error is the one thrown.
    std::filesystem::remove(dest, ec);
    throw UpdateError("설치파일 서명 확인 실패 — 실행하지 않았습니다(" + verdict.reason + ").");
  }
}

// The command's output is read as a status line, then the signer's subject: "Valid" followed by
// "CN=Example" passes for the publisher "example". An exception inside the try becomes a refusal
// with its description in the reason.
SignatureVerdict verify_signature(settings::Services const& services, std::filesystem::path const& file) {
  std::string publisher = trim(services.expect_publisher);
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
      // Cut by code points, not bytes, so a Korean message is not broken inside a character.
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
