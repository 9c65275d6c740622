#pragma once
// The program's long-lived parts in one owner: `main` builds it before the
// server and destroys it after, and every thread its parts start is joined
// by then. Routes receive the part they act on, bound here.
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>

#include "engine/upkeep.h"
#include "history/history.h"
#include "jobs/manager.h"
#include "jobs/work_parts.h"
#include "server/route_table.h"
#include "server/settings_routes.h"
#include "settings/program_settings.h"
#include "tools/status.h"

namespace vellomi::server {

struct ProgramOptions {
  jobs::Timings timings;
  // Work slots; absent: `concurrency` of the saved configuration, read once.
  std::optional<int> concurrency;
  // The history's file; absent: the one in the data folder.
  std::optional<std::filesystem::path> history_file;
  // The desktop program's start: a package's yt-dlp is shadowed by the
  // standalone build (Upkeep::standalone_at_start).
  bool standalone_engine_at_start = false;
  // The tool status cache's clock in seconds; empty: the monotonic clock (a
  // benchmark moves its own instead of waiting out the cache's minute).
  std::function<double()> tool_clock;
};

class ProgramContext {
 public:
  // `settings`: the program's, built before and ended after it.
  explicit ProgramContext(settings::ProgramSettings& settings, ProgramOptions options = {});
  // Members end in reverse order: the manager cancels every job and joins its
  // workers first (they may wait on upkeep), then upkeep joins its threads.
  ~ProgramContext() = default;
  ProgramContext(ProgramContext const&) = delete;
  ProgramContext& operator=(ProgramContext const&) = delete;

  jobs::Manager& manager() { return manager_; }
  settings::ProgramSettings& settings() { return settings_; }
  engine::Upkeep& upkeep() { return upkeep_; }
  tools::ToolCache& tool_cache() { return tool_cache_; }
  // None when its file could not be opened: the program runs on without one.
  history::History* history() { return history_.get(); }

  // Every API route of the engine (the window routes are the program's own).
  RouteTable routes();

 private:
  void add_history_routes(RouteTable& table);
  // The tool status record, and its renewal off the request threads; both
  // end after the rest.
  settings::ProgramSettings& settings_;
  tools::ToolCache tool_cache_;  // before the options move on
  tools::BackgroundRefresh tool_refresh_{tool_cache_};
  engine::Upkeep upkeep_{tool_cache_, settings_.services()};
  ToolsReplyTexts tools_reply_texts_;
  // Before the manager, which keeps every ended job in it until it is gone.
  std::unique_ptr<history::History> history_;
  jobs::Manager manager_;
};

}  // namespace vellomi::server
