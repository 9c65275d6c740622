#pragma once
// A local stand-in for the YouTube Data API v3: pages of replies queued per
// resource ("videos", "commentThreads", "comments:{parentId}"), chosen by the
// page token "p{n}" the previous page handed out. A resource without a page
// answers 404 with an API error body.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/local_server.h"

namespace vellomi::testing {

class FakeDataApi {
 public:
  FakeDataApi() {
    server.on("/youtube/v3/", [this](Request const& r) { return answer(r); });
  }

  // The base address to put into the service settings.
  std::string base() const { return server.url("/youtube/v3"); }

  // Adds the next page of a resource (the key as above).
  void page(std::string const& key, Response response) {
    std::lock_guard<std::mutex> l(mu_);
    pages_[key].push_back(std::move(response));
  }
  void page(std::string const& key, Json const& body) { page(key, Response::json(body.dump())); }

  static Response error(int status, std::string const& reason) {
    Json body = {{"error", {{"code", status}, {"message", "x"}, {"errors", {{{"reason", reason}}}}}}};
    return Response::json(body.dump(), status);
  }

  // Requests seen for one resource path ("videos", "commentThreads", "comments").
  std::vector<Request> requests(std::string const& resource) const {
    std::vector<Request> out;
    for (auto const& r : server.requests())
      if (r.path == "/youtube/v3/" + resource) out.push_back(r);
    return out;
  }

  LocalServer server;

 private:
  Response answer(Request const& r) {
    std::string resource = r.path.substr(std::string("/youtube/v3/").size());
    std::string key = resource == "comments" ? "comments:" + r.param("parentId") : resource;
    std::string token = r.param("pageToken");
    std::size_t at = token.empty() ? 0 : std::stoul(token.substr(1));
    std::lock_guard<std::mutex> l(mu_);
    auto it = pages_.find(key);
    if (it == pages_.end() || at >= it->second.size()) return error(404, "notFound");
    return it->second[at];
  }

  mutable std::mutex mu_;
  std::map<std::string, std::vector<Response>> pages_;
};

// Builders of the API's JSON.
inline Json api_video(std::string const& title, std::string const& channel, std::string const& channel_id,
                      Json comment_count = "0") {
  Json statistics = Json::object();
  if (!comment_count.is_null()) statistics["commentCount"] = comment_count;
  return {{"items",
           {{{"id", "vid"},
             {"snippet", {{"title", title}, {"channelTitle", channel}, {"channelId", channel_id}}},
             {"statistics", statistics}}}}};
}

inline Json api_comment(std::string const& id, std::string const& author, std::string const& channel_id,
                        std::string const& text, int likes = 0,
                        std::string const& published = "2026-06-27T09:00:00Z") {
  return {{"id", id},
          {"snippet",
           {{"authorDisplayName", author},
            {"authorChannelId", {{"value", channel_id}}},
            {"authorChannelUrl", "http://www.youtube.com/channel/" + channel_id},
            {"textOriginal", text},
            {"textDisplay", "display " + text},
            {"likeCount", likes},
            {"publishedAt", published}}}};
}

inline Json api_thread(Json const& top, int total_replies, std::vector<Json> const& embedded = {}) {
  Json t = {{"id", top["id"]},
            {"snippet", {{"topLevelComment", top}, {"totalReplyCount", total_replies}}}};
  if (!embedded.empty()) t["replies"] = {{"comments", embedded}};
  return t;
}

// A page of items, with a token for page `next` (0: last page).
inline Json api_page(std::vector<Json> const& items, int next = 0) {
  Json p = {{"items", items}};
  if (next) p["nextPageToken"] = "p" + std::to_string(next);
  return p;
}

// n threads without replies, ids "{prefix}{i}".
inline std::vector<Json> api_threads(std::string const& prefix, int n) {
  std::vector<Json> out;
  for (int i = 1; i <= n; ++i)
    out.push_back(api_thread(api_comment(prefix + std::to_string(i), "user", "UCuser", "c"), 0));
  return out;
}

}  // namespace vellomi::testing
