#pragma once
// The job routes: plain functions from the request body to a reply record.
#include "core/json.h"
#include "core/route.h"
#include "history/history.h"
#include "subtitles/routes.h"

namespace vellomi::jobs {

class Manager;
}  // namespace vellomi::jobs

namespace vellomi::tools {
class Records;
}  // namespace vellomi::tools

namespace vellomi::jobs {

// An address longer than this is refused before anything is saved.
inline constexpr std::size_t MAX_URL_BYTES = 8192;
// POST /api/download refuses `items` that are not entry numbers and ranges ("1,3,5-7").
inline constexpr char BAD_ITEMS_TEXT[] = "재생목록 항목 번호가 올바르지 않습니다.";

// GET /api/jobs: every job with the list's `version`; with `since` a version
// the manager can still answer from, only the jobs changed after it, the ids
// `removed` after it and the `order` of all ids, with MAINT. The reply comes as ready bytes.
RouteReply route_jobs(Manager& m, tools::Records const& records, Json const& body);
// POST /api/download: `urls` and the settings (saved); `items` (address →
// "1,3,5") and `items_total` (address → count) go to that address's job only.
// An address whose video is saved already (see Manager::saved_video) is not
// queued unless `again` is true: it is named in `already` with its file.
RouteReply route_download(Manager& m, Json const& body);
// The same words the history uses for an address received before.
inline constexpr auto const& ALREADY_SAVED_TEXT = history::RECEIVED_TEXT;
RouteReply route_cancel(Manager& m, Json const& body);    // POST /api/cancel
RouteReply route_remove(Manager& m, Json const& body);    // POST /api/remove
RouteReply route_clear(Manager& m, Json const& body);     // POST /api/clear
// POST /api/retry: `id`, optionally `cookies` for that one run. Queues the
// job again with its own options and saves nothing to the configuration.
RouteReply route_retry(Manager& m, Json const& body);
// POST /api/retry-interrupted: every "중단됨" job queued again; `ids` of them.
RouteReply route_retry_interrupted(Manager& m, Json const& body);
RouteReply route_subtext(Manager& m, Json const& body);   // POST /api/subtext

// The files of a job of `m`, as the subtitle text route asks for them.
subtitles::SubtextLookup subtext_lookup(Manager& m);

}  // namespace vellomi::jobs

