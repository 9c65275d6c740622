#pragma once
// The history routes: plain functions of the history and the request body.
#include <functional>
#include <string>

#include "core/json.h"
#include "core/route.h"
#include "history/history.h"

namespace vellomi::history {

inline constexpr char UNKNOWN_ENTRY_TEXT[] = "그 기록을 찾을 수 없습니다.";
inline constexpr char UNAVAILABLE_TEXT[] = "받은 기록 파일을 열 수 없어 기록을 보여 드릴 수 없습니다.";

// Queues an address as a new job with the saved settings; gives the job's id.
using QueueFn = std::function<std::string(std::string const& url)>;

// One entry as the screen sees it.
Json entry_json(Entry const& entry);

// GET /api/history: `q` (any part of a title or an address) and `limit`
// (50 when absent, at most 500); `items`, newest first.
RouteReply route_history(History const& h, Json const& body);
// POST /api/history/remove {`id`}: forgets one entry; its files stay.
RouteReply route_remove(History& h, Json const& body);
// POST /api/history/clear: forgets every entry; the files stay.
RouteReply route_clear(History& h, Json const& body);
// POST /api/history/again {`id`}: queues the entry's address again; the
// reply's `id` is the new job's, `received` tells it was received before.
RouteReply route_again(History const& h, QueueFn const& queue, Json const& body);
// POST /api/history/seen {`urls`}: `seen`, those of them received before,
// and `text`, what the screen says of them.
RouteReply route_seen(History const& h, Json const& body);

}  // namespace vellomi::history
