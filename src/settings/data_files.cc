#include "settings/data_files.h"

#include <ctime>
#include <string>
#include <system_error>

#include "core/clock.h"
#include "core/errors.h"
#include "core/utf8_path.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "settings/files.h"
#include "settings/notices.h"

namespace vellomi::settings {

namespace fs = std::filesystem;

fs::path keep_aside(fs::path const& path) {
  auto now = static_cast<std::int64_t>(now_seconds());
  // Local time: the user finds the copy by when it happened.
  std::string stamp = platform::local_time_text(now, "%Y%m%d-%H%M%S");
  if (stamp.empty()) stamp = std::to_string(now);
  fs::path base = path;
  base += ".damaged-" + stamp;
  fs::path kept = base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(kept, ec)); ++n) {
    if (n > 1000) throw OSError("no free name beside " + path_to_utf8(path));
    kept = base;
    kept += "-" + std::to_string(n);
  }
  fs::rename(path, kept, ec);
  if (ec) throw OSError("cannot keep aside " + path_to_utf8(path) + ": " + ec.message());
  platform::make_owner_only(kept);
  return kept;
}

std::optional<Json> read_list_document(fs::path const& path, std::function<bool(Json const&)> const& fits,
                                       ScreenNotices& notices, std::uintmax_t max_bytes) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  // The size first: an oversized file is never read into memory.
  auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::optional<Json> doc;
  if (size <= max_bytes) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::nullopt;  // unreadable is not damaged: nothing to keep aside
    if (bytes->size() <= max_bytes) doc = read_json_document(*bytes);
    if (doc && fits && !fits(*doc)) doc.reset();
    if (doc) return doc;
  }
  try {
    fs::path kept = keep_aside(path);
    notices.post(DAMAGED_LIST_TEXT + path_to_utf8(kept));
  } catch (std::exception const&) {
    // Not kept aside (a read-only folder): the next write fails there too.
  }
  return std::nullopt;
}

}  // namespace vellomi::settings
