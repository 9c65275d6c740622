#pragma once
// The program's long-lived parts in one owner: `main` builds it before the
// server and destroys it after, and every thread its parts start is joined
// by then. Routes receive the part they act on, bound here.
#include <functional>
#include <optional>

#include "engine/upkeep.h"
#include "jobs/manager.h"
#include "jobs/work_parts.h"
#include "server/route_table.h"
#include "tools/status.h"

namespace vellomi::server {

struct ProgramOptions {
  jobs::Timings timings;
  // Work slots; absent: `concurrency` of the saved configuration, read once.
  std::optional<int> concurrency;
  // The tool status cache's clock in seconds; empty: the monotonic clock (a
  // benchmark moves its own instead of waiting out the cache's minute).
  std::function<double()> tool_clock;
};

class ProgramContext {
 public:
  explicit ProgramContext(ProgramOptions options = {});
  // Members end in reverse order: the manager cancels every job and joins its
  // workers first (they may wait on upkeep), then upkeep joins its threads.
  ~ProgramContext() = default;
  ProgramContext(ProgramContext const&) = delete;
  ProgramContext& operator=(ProgramContext const&) = delete;

  jobs::Manager& manager() { return manager_; }
  engine::Upkeep& upkeep() { return upkeep_; }

  // Every API route of the engine (the window routes are the program's own).
  RouteTable routes();

 private:
  // The tool status record, and its renewal off the request threads; both
  // end after the rest.
  tools::ToolCache tool_cache_;  // first: built before the options move on
  tools::BackgroundRefresh tool_refresh_{tool_cache_};
  engine::Upkeep upkeep_;
  jobs::Manager manager_;
};

}  // namespace vellomi::server
