#include "tools/status.h"

#include <mutex>
#include <optional>

#include "core/app.h"
#include "core/clock.h"
#include "core/text.h"
#include "tools/child.h"
#include "tools/find_tool.h"
#include "tools/records.h"

namespace vellomi::tools {

namespace {

// _tool_cache: t is the time of the last fill, v the last record.
struct ToolCache {
  std::mutex mutex;
  double t = 0;
  std::optional<Json> v;
  // Counts clears, so a query that began before a clear cannot put the old
  // tools back into the cache when it ends.
  unsigned long generation = 0;
};

ToolCache& cache() {
  static ToolCache c;
  return c;
}

std::string first_line(std::string const& text) {
  auto nl = text.find('\n');
  return trim(nl == std::string::npos ? text : text.substr(0, nl));
}

}  // namespace

Json tool_status(bool force) {
  auto& c = cache();
  unsigned long generation = 0;
  {
    std::lock_guard lock(c.mutex);
    if (!force && c.v && monotonic_seconds() - c.t < TOOL_CACHE_SECONDS) return *c.v;
    generation = c.generation;
  }

  auto ytdlp = ytdlp_path();
  auto ffmpeg = ffmpeg_path();
  std::string version;
  if (ytdlp) {
    auto r = run_quiet({ytdlp->string(), "--version"}, VERSION_QUERY_TIMEOUT);
    if (r.code == 0 && !r.output.empty()) version = first_line(r.output);
  }
  Json record{{"ytdlp", ytdlp.has_value()},
              {"ytdlp_version", version},
              {"ytdlp_path", ytdlp ? ytdlp->string() : ""},
              {"ffmpeg", ffmpeg.has_value()},
              {"ffmpeg_path", ffmpeg ? ffmpeg->string() : ""},
              {"app_version", APP_VERSION},
              {"app_name", APP_NAME}};

  std::lock_guard lock(c.mutex);
  if (c.generation == generation) {
    c.v = record;
    c.t = monotonic_seconds();
  }
  return record;
}

Json tool_status_full(bool force) {
  Json record = tool_status(force);
  record["update"] = update_info_snapshot();
  return record;
}

void clear_tool_cache() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.v.reset();
  ++c.generation;
}

}  // namespace vellomi::tools
