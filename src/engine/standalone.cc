#include "engine/standalone.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "core/text.h"
#include "core/utf8_path.h"
#include "engine/maintenance.h"
#include "platform/files.h"
#include "settings/files.h"

namespace vellomi::engine {

namespace fs = std::filesystem;

namespace {

// The browser address of the named asset of a release, or "".
std::string asset_url(Json const& release, std::string_view name) {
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

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string_view standalone_asset() {
#if defined(__aarch64__)
  return "yt-dlp_linux_aarch64";
#elif defined(__arm__)
  return "yt-dlp_linux_armv7l";
#else
  return "yt-dlp_linux";
#endif
}

std::string listed_sum(std::string_view sums, std::string_view name) {
  for (auto const& raw : split(std::string(sums), "\n")) {
    std::string line = trim(raw);
    auto space = line.find_first_of(" \t");
    if (space == std::string::npos) continue;
    std::string digest = line.substr(0, space);
    std::string file = trim(line.substr(space));
    if (file.starts_with("*")) file.erase(0, 1);
    if (file == name && is_hex64(digest)) return lower_ascii(digest);
  }
  return "";
}

void install_standalone(Json const& release, fs::path const& target, EngineProgress const& progress) {
  std::string const name(standalone_asset());
  std::string binary_url = asset_url(release, name);
  if (binary_url.empty())
    throw EngineRefused(Failure::key, "최신 릴리스에 이 컴퓨터용 엔진 파일(" + name + ")이 없어 아무것도 설치하지 않았습니다.");
  std::string sums_url = asset_url(release, SUMS_ASSET);
  if (sums_url.empty())
    throw EngineRefused(Failure::key,
                        "최신 릴리스에 SHA2-256SUMS 파일이 없어 엔진을 확인할 수 없으므로 아무것도 설치하지 않았습니다.");

  // The sums first: without the expected digest nothing is downloaded.
  std::string sums;
  fetch_streamed(sums_url, [&](std::string_view chunk, std::uint64_t) {
    sums.append(chunk);
    return sums.size() <= SUMS_MAX_BYTES;
  });
  std::string expected = listed_sum(sums, name);
  if (expected.empty())
    throw EngineRefused(Failure::key, "SHA2-256SUMS 에 " + name + " 의 SHA-256 값이 없어 아무것도 설치하지 않았습니다.");

  settings::TempFile tmp(target);
  {
    std::unique_ptr<std::FILE, FileCloser> out(platform::open_c_file(tmp.path(), "wb"));
    if (!out) throw OSError("파일을 만들 수 없습니다: " + path_to_utf8(tmp.path()));
    std::uint64_t got = 0;
    fetch_streamed(binary_url, [&](std::string_view chunk, std::uint64_t total) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) return false;
      got += chunk.size();
      if (progress) progress(got, total);
      return true;
    });
    if (std::fclose(out.release()) != 0) throw OSError("파일을 쓸 수 없습니다: " + path_to_utf8(tmp.path()));
  }
  if (sha256_file(tmp.path()) != expected)
    throw EngineRefused(Failure::digest_mismatch,
                        "내려받은 엔진이 릴리스에 공개된 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.");
  fs::permissions(tmp.path(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::replace);
  tmp.commit();
}

}  // namespace vellomi::engine
