// The route table's JSON bodies. The first byte picks the route, the rest is
// the body, read as the HTTP layer reads it (anything but well-formed UTF-8
// JSON becomes {}). The parts stay in memory: the job manager runs each job
// through a recording stand-in instead of the download pipeline, no tool can
// be found (so the info lookup starts nothing), the settings live in the
// sandbox and the outside services point at a closed local port.
//
// The table mirrors the program context's one with these parts. The upkeep
// task routes (check-update, update-engine, install-ffmpeg,
// install-ytdlp) are left out:
// they read no body, and the real upkeep would reach for the network and
// make folders.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "engine/upkeep.h"
#include "fuzz_sandbox.h"
#include "jobs/job.h"
#include "jobs/manager.h"
#include "jobs/routes.h"
#include "server/route_table.h"
#include "server/settings_routes.h"
#include "server/video_info.h"

namespace {

using namespace vellomi;

struct Route {
  char const* method;
  char const* path;
};

constexpr Route ROUTES[] = {
    {"GET", "/api/jobs"},       {"GET", "/api/config"},   {"GET", "/api/tools"},
    {"POST", "/api/download"},  {"POST", "/api/subtext"}, {"POST", "/api/cancel"},
    {"POST", "/api/remove"},    {"POST", "/api/clear"},   {"POST", "/api/config"},
    {"POST", "/api/info"},
};

class Parts {
 public:
  Parts()
      : manager_(fuzz::sandbox().settings(), fuzz::sandbox().tool_cache(), 2, jobs::WorkParts{.run = [this](jobs::Job& job) { record(job); }}) {
    auto& m = manager_;
    auto& u = upkeep_;
    table_.add("GET", "/api/jobs", [&m, &u](Json const& b) { return jobs::route_jobs(m, u.records(), b); });
    auto& config = fuzz::sandbox().settings().config();
    auto& notices = fuzz::sandbox().settings().notices();
    table_.add("GET", "/api/config",
               [&u, &config, &notices](Json const& b) { return server::route_config(u, config, notices, b); });
    table_.add("GET", "/api/tools",
               [this, &u, &notices](Json const& b) { return server::route_tools(u, tools_texts_, notices, b); });
    table_.add("POST", "/api/download", [&m](Json const& b) { return jobs::route_download(m, b); });
    table_.add("POST", "/api/subtext", [&m](Json const& b) { return jobs::route_subtext(m, b); });
    table_.add("POST", "/api/cancel", [&m](Json const& b) { return jobs::route_cancel(m, b); });
    table_.add("POST", "/api/remove", [&m](Json const& b) { return jobs::route_remove(m, b); });
    table_.add("POST", "/api/clear", [&m](Json const& b) { return jobs::route_clear(m, b); });
    table_.add("POST", "/api/config", [&config](Json const& b) { return server::route_save_config(config, b); });
    auto const& folders = fuzz::sandbox().settings().folders();
    table_.add("POST", "/api/info", [&folders](Json const& b) { return server::route_info(folders, b); });
  }

  RouteReply dispatch(Route const& route, Json const& body) {
    RouteReply reply = table_.dispatch(route.method, route.path, body);
    // Each input's jobs end before the next input, so a replay is repeatable.
    manager_.wait_idle(30);
    return reply;
  }

 private:
  // Stands in for the pipeline: the job keeps its options and reports one
  // file, so the subtitle text route has something to look up.
  void record(jobs::Job& job) {
    std::lock_guard lock(mutex_);
    ran_ += 1;
    job.locked([](jobs::Job& j) { j.files.push_back("/nonexistent-fuzz-dir/clip.ko.srt"); });
  }

  std::mutex mutex_;
  long ran_ = 0;
  engine::Upkeep upkeep_{fuzz::sandbox().tool_cache(), fuzz::sandbox().settings().services()};
  server::ToolsReplyTexts tools_texts_;
  jobs::Manager manager_;
  server::RouteTable table_;
};

Parts& parts() {
  fuzz::sandbox();
  static Parts p;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  Route const& route = ROUTES[data[0] % std::size(ROUTES)];
  std::string bytes(reinterpret_cast<char const*>(data + 1), size - 1);
  // The server refuses a body nested past the limit before any route runs.
  if (nests_deeper_than(bytes)) return 0;
  Json body = Json::object();
  if (is_valid_utf8(bytes)) {
    Json parsed = Json::parse(bytes, nullptr, false);
    if (!parsed.is_discarded()) body = std::move(parsed);
  }
  RouteReply reply = parts().dispatch(route, body);
  if (reply.status != 200 && reply.status != 400 && reply.status != 404) fuzz::fail("unexpected status");
  if (!reply.body.is_object() || reply.body.empty() || reply.body.begin().key() != "ok")
    fuzz::fail("reply does not start with ok");
  (void)dump_json(reply.body);
  return 0;
}
