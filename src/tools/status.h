#pragma once
// The tool status record shown at the top of the screen, cached 60 seconds.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "settings/folders.h"
#include "tools/js_runtime.h"
#include "tools/records.h"

namespace vellomi::tools {

inline constexpr double TOOL_CACHE_SECONDS = 60;

// The oldest yt-dlp that accepts every option the engine's command line
// passes. Going through them: "%(…)j" in templates (2021.05.20 with --print),
// --replace-in-metadata (2021.08.10), --progress-template with its
// "download:"/"postprocess:" types (2021.10.09), --print with a "when"
// prefix such as "before_dl:" (2022.01.21), repeated --match-filters
// (2022.04.08), --parse-metadata with "(?s)" (a Python regex flag, as old as
// the option). The newest is --no-quiet, added in 2023.06.21; 2023.03.04
// (Debian 12's package) stops with "no such option: --no-quiet". That
// release also ends each --progress-template line with a newline, which the
// line reader needs.
inline constexpr char OLDEST_USABLE_ENGINE[] = "2023.06.21";
// Whether a "--version" answer names a release before OLDEST_USABLE_ENGINE;
// an answer without a date (unknown) is not.
bool engine_too_old(std::string_view version);
inline constexpr double VERSION_QUERY_TIMEOUT = 25;

// Which kind of yt-dlp a file is. The project's standalone build (a native
// program, or its zip application behind a "#!" line) replaces itself with
// "-U"; a package manager's script only imports an installed module and
// cannot, so an update brings the standalone build into USER_BIN instead.
enum class EngineBuild { standalone, system };
EngineBuild engine_build(std::filesystem::path const& path);
// "standalone" or "system".
std::string_view engine_build_name(EngineBuild build);

struct ToolCacheState;

// The tool status record of one program, owned by its context (a test builds
// its own).
class ToolCache {
 public:
  // `folders`: where the tools are looked for. `clock`: seconds on a steady
  // clock, the monotonic clock when empty; a test passes one it moves instead
  // of waiting out TOOL_CACHE_SECONDS.
  explicit ToolCache(settings::Folders folders, std::function<double()> clock = {});
  ~ToolCache();
  ToolCache(ToolCache const&) = delete;
  ToolCache& operator=(ToolCache const&) = delete;

  settings::Folders const& folders() const;

  // Members in order: ytdlp, ytdlp_version, ytdlp_path, ffmpeg, ffmpeg_path,
  // js_runtime, js_runtime_name, js_runtime_path, js_runtime_version,
  // app_version, app_name. One version query runs at a time, without the lock:
  // while it runs, callers get the last record (a stale one included); only a
  // caller with none, or with `force`, waits for it to end (and then a forced
  // one runs its own). With a BackgroundRefresh alive, a stale record is
  // renewed on its thread instead of the caller's.
  Json status(bool force = false);
  // The record when it can be given without waiting for a version query: a
  // fresh one, or a stale one while a query runs or a BackgroundRefresh is asked
  // to renew it; nullopt when there is none (or it is stale with no renewer).
  std::optional<Json> at_hand();
  // The yt-dlp version of the cached record, "" when there is none; never
  // runs a tool or waits for a query.
  std::string engine_version();
  // The JavaScript runtime of the cached record; never runs a tool.
  std::optional<JsRuntime> js_runtime();
  // Which kind of yt-dlp the cached record found ("standalone", "system"), ""
  // when there is no record or no yt-dlp.
  std::string engine_build();
  // Empties the cache so the next read queries the tools again (after an
  // engine update or installation).
  void clear();

 private:
  friend class BackgroundRefresh;
  std::shared_ptr<ToolCacheState> state_;
};

// While one lives, a caller that finds the record of `cache` stale gets it at
// once and this object's thread renews it: no request waits for a version
// query unless there is no record at all. The program context owns one.
class BackgroundRefresh {
 public:
  explicit BackgroundRefresh(ToolCache& cache);
  ~BackgroundRefresh();  // stops its thread (and its version query) and joins it
  BackgroundRefresh(BackgroundRefresh const&) = delete;
  BackgroundRefresh& operator=(BackgroundRefresh const&) = delete;

 private:
  std::shared_ptr<ToolCacheState> state_;
  bool stop_ = false;  // guarded by the cache's mutex
  std::stop_source stop_source_;  // reaches the renewal's version query
  std::thread thread_;
};

// The record with `update`, a copy of UPDATE_INFO in which the cache's kind
// of yt-dlp is noted first (ytdlp_build).
Json with_update(ToolCache& cache, Json record, Records& records);
// The cache's status with `update`; never waits on the network.
Json tool_status_full(ToolCache& cache, Records& records, bool force = false);

}  // namespace vellomi::tools
