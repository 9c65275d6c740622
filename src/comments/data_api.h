#pragma once
// Comment collection through the YouTube Data API v3: exact dates, needs the
// user's key. The key travels only in the request and never in a message.
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "comments/records.h"
#include "core/json.h"
#include "settings/services.h"

namespace vellomi::comments {

// An HTTP error status from the API, with its body for the reason.
struct ApiHttpError : Error {
  ApiHttpError(long status, std::string body)
      : Error(Failure::http, "HTTP Error " + std::to_string(status)), status(status), body(std::move(body)) {}
  long status;
  std::string body;
};

// No reply at all (no connection, name not resolved…), with the reason text.
struct ApiConnectionError : Error {
  explicit ApiConnectionError(std::string const& reason) : Error(Failure::url, reason) {}
};

// The base address of the API in the service settings, ending in "/".
std::string api_base(settings::Services const& services);

// One GET of `api_base(services) + resource` with the parameters form-encoded in the
// order given; the parsed JSON reply (core's reader: capped, depth-limited).
// Throws ApiHttpError, ApiConnectionError, net::NetError of fault stopped
// when `stop` or should_stop ends the wait, or another Error for a time-out
// while reading or an unreadable reply.
Json _api(settings::Services const& services, std::string const& resource,
          std::vector<std::pair<std::string, std::string>> const& params, std::stop_token stop = {},
          StopFn const& should_stop = {});

// The Korean sentence for an HTTP error reply of the API.
std::string _api_reason(long status, std::string const& body);

// "2026-06-27T09:00:00Z" → "2026-06-27 18:00" in the PC's local time zone; the
// first 10 characters when the text does not parse.
std::string _iso_to_local(std::string const& text);

// (meta, rows) of up to `limit` threads with all their replies. Fails with a
// CommentsError holding a Korean sentence; a cancel (should_stop or a stop
// request, both ending a request that waits) returns what is built.
std::pair<CommentMeta, CommentRows> fetch_api(settings::Services const& services, std::string const& vid,
                                              std::string const& key, std::string const& order, int limit,
                                              ProgressFn const& on_progress = {},
                                              StopFn const& should_stop = {}, std::stop_token stop = {});

}  // namespace vellomi::comments
