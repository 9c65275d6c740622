/*
 * Installs a standalone yt-dlp build so that the file reaches its target only after its SHA-256
 * matches a published one. Both installers take the asset name for this machine, fetch the sums
 * list, pull the expected digest out of it and hand that to fetch_checked, which downloads to a
 * temporary file, compares, sets the mode and commits. They differ in where the addresses come
 * from: a release object's asset list, or a configured folder joined with the file name.
 */
#include "engine/standalone.h"

#include <cctype>

#include "core/text.h"
#include "core/utf8_path.h"
#include "engine/maintenance.h"
#include "net/digest.h"
#include "net/http.h"
#include "platform/files.h"
#include "settings/files.h"
#include "settings/services.h"

namespace vellomi::engine {

namespace fs = std::filesystem;

namespace {

// The browser address of the named asset of a release, or "".
std::string asset_url(Json const& release, std::string_view name) {
  // The shape is checked at every level, so a malformed release yields "" and the caller's refusal
  // instead of a JSON type error.
  if (!release.is_object()) return "";
  auto assets = release.find("assets");
  if (assets == release.end() || !assets->is_array()) return "";
  for (Json const& a : *assets) {
    if (!a.is_object()) continue;
    auto n = a.find("name");
    auto u = a.find("browser_download_url");
    if (n == a.end() || u == a.end() || !n->is_string() || !u->is_string()) continue;
    if (n->get<std::string>() == name) return u->get<std::string>();
  }
  return "";
}

constexpr char WRONG_DIGEST[] =
    "내려받은 엔진이 릴리스에 공개된 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";

std::string no_sum_text(std::string const& name) {
  return "SHA2-256SUMS 에 " + name + " 의 SHA-256 값이 없어 아무것도 설치하지 않았습니다.";
}

// Downloads url beside target, checks it against expected and only then
// makes it executable (the user's alone) and renames it over target.
void fetch_checked(net::Request const& request, fs::path const& target, std::string const& expected,
                   EngineProgress const& progress, fs::perms mode) {
  settings::TempFile tmp(target);
  // The callback gets one chunk at a time, so the running sum is kept here: two chunks of 262144
  // bytes report 262144, then 524288.
  std::uint64_t got = 0;
  download_file(request, tmp.path(), [&](std::string_view chunk, std::uint64_t total) {
    got += chunk.size();
    if (progress) progress(got, total);
  });
  // The comparison is by exact text, so expected has to be lower-case, as listed_sum returns it.
  // Throwing here comes before the commit, which leaves target alone.
  if (net::sha256_file(tmp.path()) != expected) throw EngineRefused(Failure::digest_mismatch, WRONG_DIGEST);
  // The mode goes on before the rename, so the file never stands under its final name without its
  // run permission.
  fs::permissions(tmp.path(), mode, fs::perm_options::replace);
  tmp.commit();
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string_view standalone_asset() {
  // Windows gets one name on any processor; elsewhere the processor is settled at compile time,
  // and one that is neither kind of ARM gets yt-dlp_linux.
  if (std::string_view(VELLOMI_HOST_OS) == "windows") return "yt-dlp.exe";
#if defined(__aarch64__)
  return "yt-dlp_linux_aarch64";
#elif defined(__arm__)
  return "yt-dlp_linux_armv7l";
#else
  return "yt-dlp_linux";
#endif
}

std::string published_sum(std::string_view text, std::string_view name) {
  // A proper list line wins. Otherwise the text may hold one lone digest: "Hash : {HEX}" splits
  // into three words, the first is no digest, and the third is collected in lower case.
  if (std::string listed = listed_sum(text, name); !listed.empty()) return listed;
  std::vector<std::string> digests;
  for (auto const& raw : split(std::string(text), "\n")) {
    std::vector<std::string> words;
    for (auto const& w : split(trim(raw), " ")) {
      std::string t = trim(w);
      if (!t.empty()) words.push_back(t);
    }
    // A list line for another file: this list does not hold `name`.
    if (words.size() >= 2 && is_hex64(words[0]) && words[1] != ":") return "";
    for (auto const& w : words)
      if (is_hex64(w)) digests.push_back(lower_ascii(w));
  }
  // Two digests leave open which one belongs to the name, so that counts as not found, even when
  // they are equal.
  return digests.size() == 1 ? digests.front() : "";
}

std::string_view deno_asset() {
  bool const windows = std::string_view(VELLOMI_HOST_OS) == "windows";
#if defined(__aarch64__)
  return windows ? "deno-aarch64-pc-windows-msvc.zip" : "deno-aarch64-unknown-linux-gnu.zip";
#elif defined(__x86_64__)
  return windows ? "deno-x86_64-pc-windows-msvc.zip" : "deno-x86_64-unknown-linux-gnu.zip";
#else
  (void)windows;
  return "";
#endif
}

net::Request secure_download_request(settings::Services const& services, std::string const& url,
                                     std::stop_token stop) {
  net::Request r = download_request(url, std::move(stop));
  // A program is about to run from here: nothing but HTTPS, every redirect included.
  r.https_only = true;
  r.extra_ca_file = services.update_ca_file;
  return r;
}

std::string fetch_published_sum(settings::Services const& services, std::string const& checksum_url,
                                std::string const& name, std::string const& what, std::stop_token stop) {
  if (trim(checksum_url).empty())
    throw EngineRefused(Failure::key, what + " SHA-256 값을 받을 주소가 설정돼 있지 않아 아무것도 설치하지 않았습니다.");
  net::Reply reply = net::get(secure_download_request(services, trim(checksum_url), std::move(stop)), SUMS_MAX_BYTES);
  // These two statuses mean that there is no checksum file to be had, which is a refusal; a 503,
  // say, is a plain transfer Error.
  if (reply.status == 404 || reply.status == 410)
    throw EngineRefused(Failure::key,
                        what + " 체크섬 파일이 없어 확인할 수 없으므로 아무것도 설치하지 않았습니다.");
  if (reply.status < 200 || reply.status >= 300)
    throw Error(Failure::http, "HTTP Error " + std::to_string(reply.status));
  std::string expected = published_sum(reply.body, name);
  if (expected.empty())
    throw EngineRefused(Failure::key, "체크섬 파일에 " + name + " 의 SHA-256 값이 없어 아무것도 설치하지 않았습니다.");
  return expected;
}

std::string listed_sum(std::string_view sums, std::string_view name) {
  for (auto const& raw : split(std::string(sums), "\n")) {
    std::string line = trim(raw);
    // For "{hex}  *yt-dlp_linux" the digest ends at the first blank, trim drops the second and the
    // star goes next. A line with no blank, such as a bare digest, is skipped here and left to
    // published_sum.
    auto space = line.find_first_of(" \t");
    if (space == std::string::npos) continue;
    std::string digest = line.substr(0, space);
    std::string file = trim(line.substr(space));
    if (file.starts_with("*")) file.erase(0, 1);
    // The whole name has to match, since yt-dlp_linux is also the start of yt-dlp_linux_aarch64.
    if (file == name && is_hex64(digest)) return lower_ascii(digest);
  }
  return "";
}

void install_standalone(Json const& release, fs::path const& target, EngineProgress const& progress,
                        std::stop_token stop) {
  std::string const name(standalone_asset());
  std::string binary_url = asset_url(release, name);
  if (binary_url.empty())
    throw EngineRefused(Failure::key, "최신 릴리스에 이 컴퓨터용 엔진 파일(" + name + ")이 없어 아무것도 설치하지 않았습니다.");
  std::string sums_url = asset_url(release, SUMS_ASSET);
  if (sums_url.empty())
    throw EngineRefused(Failure::key,
                        "최신 릴리스에 SHA2-256SUMS 파일이 없어 엔진을 확인할 수 없으므로 아무것도 설치하지 않았습니다.");

  // The sums first: without the expected digest nothing is downloaded.
  net::Reply sums_reply = net::get(download_request(sums_url, stop), SUMS_MAX_BYTES);
  if (sums_reply.status < 200 || sums_reply.status >= 300)
    throw Error(Failure::http, "HTTP Error " + std::to_string(sums_reply.status));
  std::string const& sums = sums_reply.body;
  std::string expected = listed_sum(sums, name);
  if (expected.empty()) throw EngineRefused(Failure::key, no_sum_text(name));
  // The permissions add up to mode 0755, so other accounts can run the engine too;
  // install_from_release_folder sets 0700.
  fetch_checked(download_request(binary_url, stop), target, expected, progress,
                fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec);
}

void install_from_release_folder(settings::Services const& services, fs::path const& target,
                                 EngineProgress const& progress, std::stop_token stop) {
  std::string const name(standalone_asset());
  // Trailing slashes go so that joining gives exactly one: "x//" becomes "x" and then
  // "x/SHA2-256SUMS". A base of slashes alone ends up empty and is refused.
  std::string base = trim(services.ytdlp_release);
  while (base.ends_with("/")) base.pop_back();
  if (base.empty()) throw EngineRefused(Failure::key, "엔진을 내려받을 주소가 설정돼 있지 않아 아무것도 설치하지 않았습니다.");
  auto request = [&](std::string const& file) { return secure_download_request(services, base + "/" + file, stop); };

  // The sums first, from the same folder over the same channel: without the
  // expected digest the build is not even requested.
  net::Reply sums = net::get(request(SUMS_ASSET), SUMS_MAX_BYTES);
  if (sums.status == 404 || sums.status == 410)
    throw EngineRefused(Failure::key,
                        "릴리스에 SHA2-256SUMS 파일이 없어 엔진을 확인할 수 없으므로 아무것도 설치하지 않았습니다.");
  if (sums.status < 200 || sums.status >= 300) throw Error(Failure::http, "HTTP Error " + std::to_string(sums.status));
  std::string expected = listed_sum(sums.body, name);
  if (expected.empty()) throw EngineRefused(Failure::key, no_sum_text(name));
  // Only the user runs what lands in the user's tool folder.
  fetch_checked(request(name), target, expected, progress, fs::perms::owner_all);
}

}  // namespace vellomi::engine
