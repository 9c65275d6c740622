#include "tools/status.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "core/app.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "tools/child.h"
#include "tools/find_tool.h"
#include "tools/records.h"

namespace vellomi::tools {

namespace {

// _tool_cache: t is the time of the last fill, v the last record.
struct ToolCache {
  std::mutex mutex;
  std::condition_variable refreshed;
  bool refreshing = false;  // one version query at a time
  double t = 0;
  std::optional<Json> v;
  std::string build;  // which yt-dlp the record found, for UPDATE_INFO
  // Counts clears, so a query that began before a clear cannot put the old
  // tools back into the cache when it ends.
  unsigned long generation = 0;
  // Background renewal: how many BackgroundRefresh live, and whether one of
  // them should renew the record now.
  int renewers = 0;
  bool renewal_wanted = false;
  std::condition_variable renew;
};

ToolCache& cache() {
  static ToolCache c;
  return c;
}

// The bytes at the start of a file, at most n.
std::string head_bytes(std::filesystem::path const& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(in ? n : static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  return out;
}

}  // namespace

EngineBuild engine_build(std::filesystem::path const& path) {
  // The zip application's "#!" line is short; a script's first line is too,
  // so only what follows it tells the two apart.
  constexpr std::size_t HEAD = 4096;
  std::string head = head_bytes(path, HEAD);
  if (!head.starts_with("#!")) return EngineBuild::standalone;
  auto nl = head.find('\n');
  if (nl != std::string::npos && head.compare(nl + 1, 4, "PK\x03\x04") == 0) return EngineBuild::standalone;
  return EngineBuild::system;
}

std::string_view engine_build_name(EngineBuild build) {
  return build == EngineBuild::standalone ? "standalone" : "system";
}

Json tool_status(bool force) {
  auto& c = cache();
  std::unique_lock lock(c.mutex);
  auto from_cache = [&] {
    update_update_info([&](UpdateInfo& u) { u.ytdlp_build = c.build; });
    return *c.v;
  };
  for (;;) {
    if (!force && c.v && monotonic_seconds() - c.t < TOOL_CACHE_SECONDS) return from_cache();
    if (!c.refreshing) {
      // A stale record while a renewer lives: it renews, the caller goes on.
      if (!force && c.v && c.renewers > 0) {
        c.renewal_wanted = true;
        c.renew.notify_one();
        return from_cache();
      }
      break;
    }
    // Someone is asking the tools already: the last record does meanwhile.
    // Only a caller with none, or one that wants a new query, waits its turn.
    if (!force && c.v) return from_cache();
    c.refreshed.wait(lock, [&] { return !c.refreshing; });
    if (!force && c.v) return from_cache();
  }
  c.refreshing = true;
  unsigned long const generation = c.generation;
  lock.unlock();

  Json record;
  std::string build;
  try {
    auto ytdlp = ytdlp_path();
    auto ffmpeg = ffmpeg_path();
    std::string version;
    if (ytdlp) {
      auto r = run_quiet({path_to_utf8(*ytdlp), "--version"}, VERSION_QUERY_TIMEOUT);
      if (r.code == 0 && !r.output.empty()) version = first_line(r.output);
      build = engine_build_name(engine_build(*ytdlp));
    }
    record = Json{{"ytdlp", ytdlp.has_value()},
                  {"ytdlp_version", version},
                  {"ytdlp_path", ytdlp ? path_to_utf8(*ytdlp) : ""},
                  {"ffmpeg", ffmpeg.has_value()},
                  {"ffmpeg_path", ffmpeg ? path_to_utf8(*ffmpeg) : ""},
                  {"app_version", APP_VERSION},
                  {"app_name", APP_NAME}};
  } catch (...) {
    lock.lock();
    c.refreshing = false;
    c.refreshed.notify_all();
    throw;
  }

  lock.lock();
  c.refreshing = false;
  if (c.generation == generation) {
    c.v = record;
    c.t = monotonic_seconds();
    c.build = build;
    update_update_info([&](UpdateInfo& u) { u.ytdlp_build = build; });
  }
  c.refreshed.notify_all();
  return record;
}

BackgroundRefresh::BackgroundRefresh() {
  auto& c = cache();
  {
    std::lock_guard lock(c.mutex);
    ++c.renewers;
  }
  thread_ = std::thread([this] {
    auto& c = cache();
    std::unique_lock lock(c.mutex);
    for (;;) {
      c.renew.wait(lock, [&] { return stop_ || c.renewal_wanted; });
      if (stop_) return;
      c.renewal_wanted = false;
      lock.unlock();
      try {
        (void)tool_status(true);
      } catch (...) {
        // The next caller finds the record still stale and asks again.
      }
      lock.lock();
    }
  });
}

BackgroundRefresh::~BackgroundRefresh() {
  auto& c = cache();
  {
    std::lock_guard lock(c.mutex);
    stop_ = true;
    --c.renewers;
  }
  c.renew.notify_all();
  thread_.join();
}

void age_tool_cache(double seconds) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.t -= seconds;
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
