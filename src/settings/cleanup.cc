/*
 * Deletes what interrupted runs leave behind: suffixed files and prefixed work folders in a
 * download folder, and unpack folders in the temporary folders. The sweeps return how many items
 * they removed and pass over what they cannot delete. An unpack folder must pass tests of age and
 * content, and is then renamed with a tomb suffix before deletion, so that a later sweep can
 * finish a deletion that stopped halfway.
 */
#include "settings/cleanup.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/clock.h"
#include "core/folder_entries.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/in_use.h"
#include "platform/paths.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

// A mention beyond this many bytes of the licence file is not found.
constexpr std::size_t LICENCE_SCAN_BYTES = 400000;

bool ends_with(std::string const& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool starts_with(std::string const& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The status is that of the link itself, so a link to a folder is not a real folder and the unpack
// sweep leaves it alone.
bool is_real_dir(fs::path const& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

bool is_regular(fs::path const& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// A dangling link still counts as present, because its target is not looked at.
bool present(fs::path const& p) {
  std::error_code ec;
  auto t = fs::symlink_status(p, ec).type();
  return t != fs::file_type::not_found && t != fs::file_type::none;
}

// The engine's runtime, by its name ("python*.dll", "libpython*"); case does
// not matter for these names on the engine's home platform.
bool is_python_runtime(std::string const& name) {
  std::string lower = lower_ascii(name);
  return (starts_with(lower, "python") && ends_with(lower, ".dll")) || starts_with(lower, "libpython");
}

std::string name_of(fs::path const& p) { return path_to_utf8(p.filename()); }

}  // namespace

// A file that is already gone counts as success. The wait grows after each failed try: with tries
// = 2 it is 0.25 s, then 0.5 s, and the last look comes after that.
bool unlink_retry(fs::path const& p, int tries) {
  if (is_real_dir(p)) return false;  // files only
  for (int i = 1; i <= tries; ++i) {
    std::error_code ec;
    fs::remove(p, ec);
    if (!ec || !present(p)) return true;
    std::this_thread::sleep_for(std::chrono::duration<double>(0.25 * i));
  }
  return !present(p);
}

// Looks at the folder's direct entries only; a file that cannot be removed is left out of the
// count.
int sweep_tmp(fs::path const& outdir) {
  int count = 0;
  std::error_code ec;
  fs::directory_iterator it(outdir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    fs::path p = it->path();
    if (!ends_with(name_of(p), TMP_SUFFIX) || !is_regular(p)) continue;
    if (unlink_retry(p, 2)) ++count;
  }
  return count;
}

std::vector<fs::path> temp_bases() {
  std::vector<fs::path> out;
  std::vector<fs::path> seen;
  for (char const* name : {"TMPDIR", "TMP", "TEMP"}) {
    auto value = platform::environment_value(name);
    if (!value || value->empty()) continue;
    fs::path folder = path_from_utf8(*value);
    // "/tmp/" and "/tmp" are one folder.
    fs::path key = folder.lexically_normal();
    // A trailing slash leaves an empty file name, so "/tmp/" is keyed as "/tmp". A bare root has
    // no relative path and stays as it is.
    if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();
    bool repeated = false;
    for (auto const& s : seen) repeated = repeated || s == key;
    if (repeated) continue;
    seen.push_back(key);
    out.push_back(folder);
  }
  // The platform's folder is a fallback, used only when none of the three variables gives a value.
  if (out.empty()) out.push_back(platform::temp_dir());
  return out;
}

bool mei_is_engine(fs::path const& folder) {
  if (present(folder / "yt_dlp_ejs")) return true;
  fs::path licence = folder / "THIRD_PARTY_LICENSES.txt";
  if (!is_regular(licence)) return false;
  std::ifstream in(licence, std::ios::binary);
  std::string head(LICENCE_SCAN_BYTES, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  // A file shorter than the buffer ends the read early; cutting to the count read drops the unused
  // NULs.
  head.resize(std::size_t(in.gcount()));
  return contains(head, "yt-dlp");
}

// True for a small remnant without a runtime library, base_library.zip or licence file. Errors met
// while measuring it answer false, so a folder that cannot be fully measured is kept.
bool mei_is_dead_fragment(fs::path const& folder) {
  for (auto const& entry : folder_entries(folder)) {
    std::string name = name_of(entry);
    if (is_python_runtime(name) && is_regular(entry))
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
  // A failed increment moves the iterator to the end and leaves the loop before the check inside
  // it, so the error has to be tested once more here.
  return !ec;
}

// `listed` holds names without the prefix: an entry named prefix + "7" stays while "7" is listed.
// The type is not checked, so a plain file with the prefix goes too.
int sweep_work_folders(fs::path const& outdir, std::set<std::string> const& listed) {
  int removed = 0;
  std::string const prefix = WORK_PREFIX;
  std::error_code ec;
  // Paths are gathered first, so that nothing is deleted from the folder while it is being
  // iterated.
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(outdir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = path_to_utf8(it->path().filename());
    if (name.rfind(prefix, 0) != 0 || listed.count(name.substr(prefix.size()))) continue;
    gone.push_back(it->path());
  }
  for (auto const& p : gone) {
    std::error_code e2;
    // On failure remove_all returns the largest unsigned value, which is above 0, so the error
    // code must be tested as well.
    if (fs::remove_all(p, e2) > 0 && !e2) ++removed;
  }
  return removed;
}

// Both ages are in seconds since the folder's creation. min_age applies to all folders without the
// tomb suffix, fragment_age additionally to those not recognised as the engine's.
int sweep_ytdlp_temp(double min_age, double fragment_age) {
  double now = now_seconds();
  int removed = 0;
  for (auto const& base : temp_bases()) {
    for (auto const& folder : folder_entries(base)) {
      // An exception gives up this one folder; the loop goes on with the next.
      try {
        std::string name = name_of(folder);
        if (!starts_with(name, UNPACK_PREFIX) || !is_real_dir(folder)) continue;
        std::error_code ec;
        if (ends_with(name, MEI_TOMB)) {
          // A deletion that stopped halfway: finish it without further tests.
          fs::remove_all(folder, ec);
          if (!ec) ++removed;
          continue;
        }
        // A folder whose creation time is unknown is kept, as its age cannot be judged.
        auto born = platform::creation_time(folder);
        if (!born || now - *born < min_age) continue;
        if (mei_is_engine(folder)) {
          if (platform::folder_in_use(folder)) continue;
        } else if (!(now - *born >= fragment_age && mei_is_dead_fragment(folder))) {
          continue;
        }
        // The suffix is appended to the full name, so the renamed folder keeps its prefix. If the
        // deletion below stops partway, the next sweep recognises it by both and skips the age and
        // content tests, which a half-emptied folder might no longer pass.
        fs::path tomb = folder;
        tomb += MEI_TOMB;
        // Of two sweeps that reach the same folder, the second one's rename fails.
        fs::rename(folder, tomb, ec);
        if (ec) continue;
        fs::remove_all(tomb, ec);
        if (!ec) ++removed;
      } catch (std::exception const&) {
      }
    }
  }
  return removed;
}

}  // namespace vellomi::settings
