#include "settings/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/clock.h"
#include "core/text.h"
#include "platform/paths.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t LICENCE_SCAN_BYTES = 400000;

bool ends_with(std::string const& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool starts_with(std::string const& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool is_real_dir(fs::path const& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

bool is_regular(fs::path const& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool present(fs::path const& p) {
  std::error_code ec;
  auto t = fs::symlink_status(p, ec).type();
  return t != fs::file_type::not_found && t != fs::file_type::none;
}

// Birth time where the file system keeps one, else the change time.
std::optional<double> creation_time(fs::path const& p) {
  struct statx stx{};
  if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &stx) != 0)
    return std::nullopt;
  auto const& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Case does not matter for these names on the engine's home platform.
bool name_matches(std::string const& name, char const* pattern) {
  return ::fnmatch(pattern, lower_ascii(name).c_str(), 0) == 0;
}

std::vector<fs::path> children(fs::path const& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

std::string without_trailing_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool inside(std::string const& path, std::string const& folder) {
  return path == folder || starts_with(path, folder + "/");
}

std::string link_target(std::string const& link) {
  std::error_code ec;
  auto target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.string();
}

}  // namespace

bool unlink_retry(fs::path const& p, int tries) {
  for (int i = 1; i <= tries; ++i) {
    if (::unlink(p.c_str()) == 0 || errno == ENOENT) return true;
    std::this_thread::sleep_for(std::chrono::duration<double>(0.25 * i));
  }
  return !present(p);
}

int sweep_tmp(fs::path const& outdir) {
  int count = 0;
  std::error_code ec;
  fs::directory_iterator it(outdir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    fs::path p = it->path();
    if (!ends_with(p.filename().string(), TMP_SUFFIX) || !is_regular(p)) continue;
    if (unlink_retry(p, 2)) ++count;
  }
  return count;
}

std::vector<fs::path> _temp_bases() {
  std::vector<fs::path> out;
  std::vector<std::string> seen;
  for (char const* name : {"TMPDIR", "TMP", "TEMP"}) {
    char const* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string key = without_trailing_slash(fs::path(value).lexically_normal().string());
    bool repeated = false;
    for (auto const& s : seen) repeated = repeated || s == key;
    if (repeated) continue;
    seen.push_back(key);
    out.emplace_back(value);
  }
  if (out.empty()) out.push_back(platform::temp_dir());
  return out;
}

bool _mei_is_engine(fs::path const& folder) {
  if (present(folder / "yt_dlp_ejs")) return true;
  fs::path licence = folder / "THIRD_PARTY_LICENSES.txt";
  if (!is_regular(licence)) return false;
  std::ifstream in(licence, std::ios::binary);
  std::string head(LICENCE_SCAN_BYTES, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  head.resize(std::size_t(in.gcount()));
  return contains(head, "yt-dlp");
}

bool _mei_in_use(fs::path const& folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  std::string dir = without_trailing_slash((ec ? folder : real).string());
  for (auto const& proc : children("/proc")) {
    std::string pid = proc.filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string base = proc.string();
    if (inside(link_target(base + "/exe"), dir) || inside(link_target(base + "/cwd"), dir)) return true;
    // Loaded libraries and mapped files: the last field of each line is the path.
    std::ifstream maps(base + "/maps");
    for (std::string line; std::getline(maps, line);) {
      auto slash = line.find('/');
      if (slash != std::string::npos && inside(line.substr(slash), dir)) return true;
    }
    for (auto const& fd : children(base + "/fd"))
      if (inside(link_target(fd.string()), dir)) return true;
  }
  return false;
}

bool _mei_is_dead_fragment(fs::path const& folder) {
  for (auto const& entry : children(folder)) {
    std::string name = entry.filename().string();
    if ((name_matches(name, "python*.dll") || name_matches(name, "libpython*")) && is_regular(entry))
      return false;
    if (name == "base_library.zip" || name == "THIRD_PARTY_LICENSES.txt") return false;
  }
  long long total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    auto status = it->symlink_status(ec);
    if (ec) return false;
    if (status.type() != fs::file_type::regular) continue;
    auto size = it->file_size(ec);
    if (ec) return false;
    total += (long long)size;
    if (total > FRAGMENT_MAX_BYTES) return false;
  }
  return !ec;
}

int sweep_ytdlp_temp(double min_age, double fragment_age) {
  double now = now_seconds();
  int removed = 0;
  for (auto const& base : _temp_bases()) {
    for (auto const& folder : children(base)) {
      try {
        std::string name = folder.filename().string();
        if (!starts_with(name, "_MEI") || !is_real_dir(folder)) continue;
        std::error_code ec;
        if (ends_with(name, MEI_TOMB)) {
          // A deletion that stopped halfway: finish it without further tests.
          fs::remove_all(folder, ec);
          if (!ec) ++removed;
          continue;
        }
        auto born = creation_time(folder);
        if (!born || now - *born < min_age) continue;
        if (_mei_is_engine(folder)) {
          if (_mei_in_use(folder)) continue;
        } else if (!(now - *born >= fragment_age && _mei_is_dead_fragment(folder))) {
          continue;
        }
        fs::path tomb = folder.string() + MEI_TOMB;
        // Of two sweeps that reach the same folder, the second one's rename fails.
        if (::rename(folder.c_str(), tomb.c_str()) != 0) continue;
        fs::remove_all(tomb, ec);
        if (!ec) ++removed;
      } catch (std::exception const&) {
      }
    }
  }
  return removed;
}

}  // namespace vellomi::settings
