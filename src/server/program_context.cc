/*
 * Builds the program's long-lived parts and binds the API routes to them. The tool cache and
 * upkeep come first, then the history, then the manager, whose jobs call back into upkeep and are
 * kept in the history when there is one. routes() fills a table with small functions that refer to
 * these same parts, so the routes act on one shared state. The table owns none of the parts and
 * must not be used once the context has ended.
 */
#include "server/program_context.h"

#include "core/text.h"
#include "engine/routes.h"
#include "history/routes.h"
#include "jobs/command_line.h"
#include "jobs/routes.h"
#include "server/settings_routes.h"
#include "server/video_info.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings/folders.h"

namespace vellomi::server {
namespace {

// Slots for a start without an explicit count. A configuration that is not an object, or has no
// `concurrency`, counts as 2; a stored value goes through jobs::concurrency_slots, as in the
// settings route, so both read a value alike.
int configured_slots(settings::ConfigFile& config_file) {
  Json config = config_file.load();
  Json value = config.is_object() && config.contains("concurrency") ? config["concurrency"] : Json(2);
  return jobs::concurrency_slots(value);
}

// The history, or none when its file cannot be opened: downloads go on without it.
std::unique_ptr<history::History> open_history(settings::ProgramSettings const& settings,
                                              std::optional<std::filesystem::path> const& file) {
  // The path is worked out inside the try as well, so a failure there ends like a failed opening:
  // with a null pointer that users of the history must test for.
  try {
    auto path = file ? *file : settings.folders().data_dir / history::HISTORY_FILE_NAME;
    // Addresses of one video are one entry's, however the address was written.
    return std::make_unique<history::History>(
        path, settings.notices(), [short_host = settings.services().youtube_short_host](std::string const& url) {
          return jobs::video_key(jobs::with_scheme(trim(url)), short_host);
        });
  } catch (...) {
    return nullptr;
  }
}

RouteReply no_history(Json const&) { return reply_error(history::UNAVAILABLE_TEXT); }

}  // namespace

// Members are built in the order the class declares them, not in the order of this list. upkeep_
// has its initialiser there and comes before manager_, so the functions below find it ready from
// the first job on. Moving tool_clock and timings out leaves the other options readable.
ProgramContext::ProgramContext(settings::ProgramSettings& settings, ProgramOptions options)
    : settings_(settings),
      tool_cache_(settings.folders(), std::move(options.tool_clock)),
      history_(open_history(settings, options.history_file)),
      manager_(settings, tool_cache_, options.concurrency ? *options.concurrency : configured_slots(settings.config()),
               jobs::WorkParts{.timings = std::move(options.timings),
                               .engine_update = [this](std::stop_token stop) {
                                 return upkeep_.engine_update_cancelable(stop);
                               },
                               .await_tools =
                                   [this](std::stop_token stop, std::function<void()> const& waiting) {
                                     // A worker can be waiting here when the manager ends, so the
                                     // stop token is passed on, and upkeep_ must outlive manager_,
                                     // as the order of the members ensures.
                                     return upkeep_.await_preparation(stop, waiting);
                                   },
                               .history = history_.get()}) {
  if (options.standalone_engine_at_start) upkeep_.standalone_at_start();
}

void ProgramContext::add_history_routes(RouteTable& table) {
  char const* const paths[][2] = {{"GET", "/api/history"},        {"POST", "/api/history/remove"},
                                  {"POST", "/api/history/clear"}, {"POST", "/api/history/again"},
                                  {"POST", "/api/history/seen"}};
  // The paths are registered even without a history, so the caller is told that it is unavailable;
  // left out, they would answer 404 "not found". A route added below belongs in `paths` too.
  if (!history_) {
    for (auto const& [method, path] : paths) table.add(method, path, no_history);
    return;
  }
  // The functions below capture the members these names refer to, not the local names, so they
  // stay valid after this method returns.
  auto& h = *history_;
  auto& m = manager_;
  // Again as a new job with the saved settings, as the screen would queue it.
  auto& config = settings_.config();
  // load() runs on each call, so a repeat uses the settings saved at that moment, not those from
  // when the table was built.
  history::QueueFn queue = [&m, &config](std::string const& url) {
    return m.add(url, std::make_shared<jobs::DownloadOptions const>(jobs::read_options(config.load())))->id;
  };
  table.add("GET", "/api/history", [&h](Json const& b) { return history::route_history(h, b); });
  table.add("POST", "/api/history/remove", [&h](Json const& b) { return history::route_remove(h, b); });
  table.add("POST", "/api/history/clear", [&h](Json const& b) { return history::route_clear(h, b); });
  table.add("POST", "/api/history/again",
            [&h, queue](Json const& b) { return history::route_again(h, queue, b); });
  table.add("POST", "/api/history/seen", [&h](Json const& b) { return history::route_seen(h, b); });
}

RouteTable ProgramContext::routes() {
  RouteTable table;
  auto& m = manager_;
  auto& u = upkeep_;
  // The job list is made of cached texts; the screen polls it all the time.
  table.add("GET", "/api/jobs", [&m, &u](Json const& b) { return jobs::route_jobs(m, u.records(), b); },
            RouteTable::Pace::at_once);
  // The settings and the tool status too, once the tools have been asked.
  auto& config = settings_.config();
  auto& notices = settings_.notices();
  table.add("GET", "/api/config", [&u, &config, &notices](Json const& b) { return route_config(u, config, notices, b); },
            [&u, &config, &notices](Json const& b) { return route_config_now(u, config, notices, b); });
  auto& texts = tools_reply_texts_;
  table.add("GET", "/api/tools", [&u, &texts, &notices](Json const& b) { return route_tools(u, texts, notices, b); },
            [&u, &texts, &notices](Json const& b) { return route_tools_now(u, texts, notices, b); });
  table.add("GET", "/api/check-update", [&u](Json const& b) { return engine::route_check_update(u, b); });
  table.add("POST", "/api/download", [&m](Json const& b) { return jobs::route_download(m, b); });
  table.add("POST", "/api/subtext", [&m](Json const& b) {
    return jobs::route_subtext(m, b);
  });
  table.add("POST", "/api/cancel", [&m](Json const& b) { return jobs::route_cancel(m, b); });
  table.add("POST", "/api/remove", [&m](Json const& b) { return jobs::route_remove(m, b); });
  table.add("POST", "/api/clear", [&m](Json const& b) { return jobs::route_clear(m, b); });
  table.add("POST", "/api/retry", [&m](Json const& b) { return jobs::route_retry(m, b); });
  table.add("POST", "/api/retry-interrupted", [&m](Json const& b) { return jobs::route_retry_interrupted(m, b); });
  // A new `concurrency` takes effect at once.
  table.add("POST", "/api/config", [&m, &config](Json const& b) {
    // Saving comes first, and only a 200 reply changes the running slots. With {"concurrency": 4}
    // saved, set_slots gets the result of concurrency_slots for 4; a body without that key leaves
    // the slots alone.
    RouteReply reply = route_save_config(config, b);
    if (reply.status == 200 && b.is_object() && b.contains("concurrency"))
      m.set_slots(jobs::concurrency_slots(b["concurrency"]));
    return reply;
  });
  auto const& folders = settings_.folders();
  table.add("POST", "/api/info", [&folders](Json const& b) { return route_info(folders, b); });
  table.add("POST", "/api/update-engine", [&u](Json const& b) { return engine::route_update_engine(u, b); });
  table.add("POST", "/api/install-ffmpeg", [&u](Json const& b) { return engine::route_install_ffmpeg(u, b); });
  table.add("POST", "/api/install-ytdlp", [&u](Json const& b) { return engine::route_install_ytdlp(u, b); });
  table.add("POST", "/api/install-js-runtime",
            [&u](Json const& b) { return engine::route_install_js_runtime(u, b); });
  table.add("POST", "/api/prepare-tools", [&u](Json const& b) { return engine::route_prepare_tools(u, b); });
  add_history_routes(table);
  return table;
}

}  // namespace vellomi::server
