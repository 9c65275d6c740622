#include "tools/status.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include "core/app.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "tools/child.h"
#include "tools/find_tool.h"
#include "tools/js_runtime.h"
#include "tools/records.h"

namespace vellomi::tools {

// t is the time of the last fill, v the last record.
struct ToolCacheState {
  settings::Folders folders;  // where the tools are looked for
  std::function<double()> clock;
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

namespace {

// The bytes at the start of a file, at most n.
std::string head_bytes(std::filesystem::path const& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(in ? n : static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  return out;
}

}  // namespace

bool engine_too_old(std::string_view version) {
  auto key = version_numbers(version);
  // A release is named by its date: year, month, day (and a build number).
  if (key.size() < 3 || key[0] < 2000) return false;
  return key < version_numbers(OLDEST_USABLE_ENGINE);
}

std::string ToolCache::engine_version() {
  auto& c = *state_;
  std::lock_guard lock(c.mutex);
  if (!c.v || !c.v->is_object()) return "";
  auto it = c.v->find("ytdlp_version");
  return it != c.v->end() && it->is_string() ? it->get<std::string>() : "";
}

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

namespace {

bool fresh(ToolCacheState const& c) { return c.v && c.clock() - c.t < TOOL_CACHE_SECONDS; }

Json from_cache(ToolCacheState const& c) { return *c.v; }

// Finds the tools and asks yt-dlp its version; `build` gets which kind it is.
Json query_tools(settings::Folders const& folders, std::string& build, std::stop_token stop = {}) {
  auto ytdlp = ytdlp_path(folders);
  auto ffmpeg = ffmpeg_path(folders);
  auto runtime = find_js_runtime(folders, stop);
  std::string version;
  if (ytdlp) {
    auto r = run_quiet({path_to_utf8(*ytdlp), "--version"}, folders.user_bin, VERSION_QUERY_TIMEOUT, stop);
    if (r.code == 0 && !r.output.empty()) version = first_line(r.output);
    build = engine_build_name(engine_build(*ytdlp));
  }
  return Json{{"ytdlp", ytdlp.has_value()},
              {"ytdlp_version", version},
              {"ytdlp_path", ytdlp ? path_to_utf8(*ytdlp) : ""},
              {"ffmpeg", ffmpeg.has_value()},
              {"ffmpeg_path", ffmpeg ? path_to_utf8(*ffmpeg) : ""},
              {"js_runtime", runtime.has_value()},
              {"js_runtime_name", runtime ? runtime->name : ""},
              {"js_runtime_path", runtime ? path_to_utf8(runtime->path) : ""},
              {"js_runtime_version", runtime ? runtime->version : ""},
              {"app_version", APP_VERSION},
              {"app_name", APP_NAME}};
}

// Runs one version query. The caller holds the lock and has set
// `refreshing`, in the same hold that decided a query was needed, so no
// other caller can decide it again meanwhile; the lock is held again on
// return (or throw).
Json run_query(ToolCacheState& c, std::unique_lock<std::mutex>& lock, std::stop_token stop = {}) {
  unsigned long const generation = c.generation;
  lock.unlock();

  Json record;
  std::string build;
  try {
    record = query_tools(c.folders, build, stop);
    // A query cut short by its stop request says nothing about the tools.
    if (stop.stop_requested()) throw std::runtime_error("version query stopped");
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
    c.t = c.clock();
    c.build = build;
  }
  c.refreshed.notify_all();
  return record;
}

// The record when no query has to run on this thread: a fresh one, a stale
// one while a query runs elsewhere, or a stale one that a renewer is asked
// to renew. Lock held.
std::optional<Json> at_hand_locked(ToolCacheState& c) {
  if (!c.v) return std::nullopt;
  if (fresh(c) || c.refreshing) return from_cache(c);
  if (c.renewers == 0) return std::nullopt;
  c.renewal_wanted = true;
  c.renew.notify_one();
  return from_cache(c);
}

}  // namespace

Json ToolCache::status(bool force) {
  auto& c = *state_;
  std::unique_lock lock(c.mutex);
  if (!force) {
    if (auto record = at_hand_locked(c)) return std::move(*record);
  }
  // No record, or a new query wanted: wait for the one running, if any.
  c.refreshed.wait(lock, [&] { return !c.refreshing; });
  if (!force) {
    if (auto record = at_hand_locked(c)) return std::move(*record);
  }
  c.refreshing = true;
  return run_query(c, lock);
}

std::optional<Json> ToolCache::at_hand() {
  auto& c = *state_;
  std::lock_guard lock(c.mutex);
  return at_hand_locked(c);
}

ToolCache::ToolCache(settings::Folders folders, std::function<double()> clock)
    : state_(std::make_shared<ToolCacheState>()) {
  state_->folders = std::move(folders);
  state_->clock = clock ? std::move(clock) : std::function<double()>(monotonic_seconds);
}

ToolCache::~ToolCache() = default;

settings::Folders const& ToolCache::folders() const { return state_->folders; }

BackgroundRefresh::BackgroundRefresh(ToolCache& cache) : state_(cache.state_) {
  auto& c = *state_;
  {
    std::lock_guard lock(c.mutex);
    ++c.renewers;
  }
  thread_ = std::thread([this] {
    auto& c = *state_;
    std::unique_lock lock(c.mutex);
    for (;;) {
      c.renew.wait(lock, [&] { return stop_ || c.renewal_wanted; });
      if (stop_) return;
      c.renewal_wanted = false;
      // Renewed meanwhile, or being renewed: one query per expiry.
      if (fresh(c) || c.refreshing) continue;
      c.refreshing = true;
      try {
        (void)run_query(c, lock, stop_source_.get_token());
      } catch (...) {
        // The next caller finds the record still stale and asks again.
      }
    }
  });
}

BackgroundRefresh::~BackgroundRefresh() {
  auto& c = *state_;
  {
    std::lock_guard lock(c.mutex);
    stop_ = true;
    --c.renewers;
  }
  // A renewal in its version query ends it at once.
  stop_source_.request_stop();
  c.renew.notify_all();
  thread_.join();
}

std::optional<JsRuntime> ToolCache::js_runtime() {
  auto& c = *state_;
  std::lock_guard lock(c.mutex);
  if (!c.v || !c.v->is_object() || !c.v->value("js_runtime", false)) return std::nullopt;
  return JsRuntime{c.v->value("js_runtime_name", ""), path_from_utf8(c.v->value("js_runtime_path", "")),
                   c.v->value("js_runtime_version", "")};
}

std::string ToolCache::engine_build() {
  auto& c = *state_;
  std::lock_guard lock(c.mutex);
  return c.v ? c.build : std::string();
}

Json with_update(ToolCache& cache, Json record, Records& records) {
  std::string build = cache.engine_build();
  records.update_update_info([&](UpdateInfo& u) { u.ytdlp_build = build; });
  record["update"] = records.update_info_snapshot();
  return record;
}

Json tool_status_full(ToolCache& cache, Records& records, bool force) {
  return with_update(cache, cache.status(force), records);
}

void ToolCache::clear() {
  auto& c = *state_;
  std::lock_guard lock(c.mutex);
  c.v.reset();
  ++c.generation;
}

}  // namespace vellomi::tools
