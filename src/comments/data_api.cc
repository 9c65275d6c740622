/*
 * Collects one video's comments through the YouTube Data API and turns them into numbered rows.
 * fetch_api drives the work: one request for the video, then pages of threads, then further pages
 * of replies for threads that arrived incomplete. Every request goes through _api, which builds
 * the address, keeps the key out of network error texts and sorts failures into kinds that
 * fetch_api treats differently. A stop keeps the rows made so far, while a lost connection ends
 * the whole collection with a CommentsError. JSON is read through small helpers that turn a
 * missing or mistyped field into an empty value or 0 instead of throwing.
 */
#include "comments/data_api.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "net/http.h"
#include "platform/local_time.h"
#include "settings/services.h"

namespace vellomi::comments {

namespace {

constexpr char UA[] = "vellomi";
// Each request, from connecting to its last byte.
constexpr std::chrono::seconds REQUEST_LIMIT{25};

std::string form_encode(std::string_view text) { return percent_encode(text, PercentStyle::form); }

// Removes a secret from a text that may reach the screen.
std::string scrub(std::string text, std::string const& secret) {
  // Without a "key" parameter the secret is empty and there is nothing to look for.
  if (secret.empty()) return text;
  text = replace_all(text, secret, "***");
  // The address holds the key form-encoded, so both spellings have to go: a key "a+b" would appear
  // there as "a%2Bb".
  std::string encoded = form_encode(secret);
  if (encoded != secret) text = replace_all(text, encoded, "***");
  return text;
}

// Gives a reference into `object`, or to a shared null when the name is missing or `object` is not
// an object, so look-ups can be nested without checks. The result lives only as long as `object`:
// don't keep it from a temporary.
Json const& member(Json const& object, char const* name) {
  static Json const NONE;
  if (!object.is_object()) return NONE;
  auto it = object.find(name);
  return it == object.end() ? NONE : *it;
}

std::string text_of(Json const& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// int() of a JSON value the API gives as a number or a decimal text; 0 when
// it is neither.
std::int64_t int_of(Json const& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return static_cast<std::int64_t>(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    // Trimmed first because the check below wants the whole text used: "12 " gives 12, but "12abc"
    // gives 0.
    std::string s = trim(value.get<std::string>());
    if (s.empty()) return 0;
    std::size_t used = 0;
    try {
      std::int64_t n = std::stoll(s, &used);
      return used == s.size() ? n : 0;
    } catch (std::exception const&) {
      // stoll throws for a text without digits and for a number out of range; both count as 0.
      return 0;
    }
  }
  return 0;
}

CommentRow row_from_api(Json const& snippet, std::string const& owner_id) {
  CommentRow row;
  row.author = text_of(member(snippet, "authorDisplayName"));
  row.author_id = text_of(member(member(snippet, "authorChannelId"), "value"));
  row.author_url = text_of(member(snippet, "authorChannelUrl"));
  // Without the check for an empty owner_id, a comment lacking an author channel would pass for
  // the owner's whenever the video's channel is unknown too.
  row.is_owner = !owner_id.empty() && row.author_id == owner_id;
  std::string text = text_of(member(snippet, "textOriginal"));
  if (text.empty()) text = text_of(member(snippet, "textDisplay"));
  row.text = trim(text);
  row.likes = int_of(member(snippet, "likeCount"));
  Json const& published = member(snippet, "publishedAt");
  row.date = published.is_string() ? _iso_to_local(published.get<std::string>()) : "";
  row.date_exact = true;
  return row;
}

// Returns a copy, so callers may move the items out of it while the reply itself stays whole.
Json items_of(Json const& reply) {
  Json const& items = member(reply, "items");
  return items.is_array() ? items : Json::array();
}

std::string next_token(Json const& reply) { return text_of(member(reply, "nextPageToken")); }

std::string connection_text(ApiConnectionError const& e) {
  return "인터넷 연결을 확인해 주세요(" + std::string(e.what()) + ").";
}

}  // namespace

std::string api_base(settings::Services const& services) {
  std::string base = services.data_api_base;
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

// Sends one GET and returns the parsed reply. A status of 400 or more throws ApiHttpError with the
// body, from which _api_reason can read the cause; an unreachable service throws
// ApiConnectionError; a stop passes through as the NetError it was.
Json _api(settings::Services const& services, std::string const& resource,
          std::vector<std::pair<std::string, std::string>> const& params, std::stop_token stop,
          StopFn const& should_stop) {
  std::string secret;
  std::string url = api_base(services) + resource;
  char sep = '?';
  for (auto const& [name, value] : params) {
    // Remembered only to scrub it from error texts below.
    if (name == "key") secret = value;
    url += sep;
    url += form_encode(name) + "=" + form_encode(value);
    sep = '&';
  }
  net::Request request;
  request.url = url;
  request.user_agent = UA;
  request.limits = {REQUEST_LIMIT, REQUEST_LIMIT, REQUEST_LIMIT};
  // The key is in the address: never carry it to whatever a redirect names.
  request.max_redirects = 0;
  request.stop = std::move(stop);
  request.stop_when = should_stop;
  net::Reply reply;
  try {
    reply = net::get(request);
  } catch (net::NetError const& e) {
    std::string reason = scrub(e.what(), secret);
    switch (e.fault()) {
      // Rethrown unchanged, since fetch_api recognises a stop by its fault and then returns what
      // it has.
      case net::Fault::stopped: throw;
      // A reply that started but did not finish in time is not a connection failure.
      case net::Fault::read_timeout:
      case net::Fault::deadline:
        if (e.status != 0) throw Error(Failure::timeout, reason);
        throw ApiConnectionError(reason);
      case net::Fault::connection: throw ApiConnectionError(reason);
      default: throw Error(e.kind(), reason);
    }
  }
  if (reply.status >= 400) throw ApiHttpError(reply.status, std::move(reply.body));
  return read_json(reply.body);
}

std::string _api_reason(long status, std::string const& body) {
  std::string reason;
  try {
    // Invalid UTF-8 is replaced before parsing so that a damaged body can still yield its reason.
    // A body that is no JSON at all leaves the reason empty, and the message then shows just the
    // status, as in "API 오류(500)".
    Json doc = read_json(utf8_replace_invalid(body));
    Json const& errors = member(member(doc, "error"), "errors");
    if (errors.is_array() && !errors.empty()) reason = text_of(member(errors[0], "reason"));
  } catch (Error const&) {
    reason.clear();
  }
  static std::pair<char const*, char const*> const TABLE[] = {
      {"commentsDisabled", "이 영상은 댓글이 꺼져 있습니다."},
      {"quotaExceeded", "오늘 쓸 수 있는 API 할당량을 다 썼습니다(자정에 초기화됩니다)."},
      {"dailyLimitExceeded", "오늘 쓸 수 있는 API 할당량을 다 썼습니다."},
      {"keyInvalid", "API 키가 올바르지 않습니다."},
      {"badRequest", "API 키가 올바르지 않습니다."},
      {"ipRefererBlocked", "이 키에 걸린 사용 제한 때문에 막혔습니다(키 제한을 풀어 주세요)."},
      {"forbidden", "이 영상의 댓글을 읽을 권한이 없습니다."},
      {"videoNotFound", "영상을 찾을 수 없습니다."},
  };
  for (auto const& [name, message] : TABLE)
    if (reason == name) return message;
  if (reason.empty()) return "API 오류(" + std::to_string(status) + ")";
  return "API 오류(" + std::to_string(status) + " " + reason + ")";
}

namespace {

// "{year}-{month}-{day}T{hour}:{minute}:{second}", the whole text, each
// field one to four (the year) or two digits within its range.
std::optional<platform::CivilTime> parse_iso_utc(std::string_view text) {
  // Shared by both lambdas: each field or separator continues where the last one ended, so the
  // order of the calls in the condition below is the format itself.
  std::size_t at = 0;
  auto number = [&](std::size_t max_digits, int low, int high, int& into) {
    std::size_t start = at;
    int value = 0;
    // Stops after max_digits, which also keeps the value from overflowing; a surplus digit then
    // fails at the next separator or at the final length check.
    while (at < text.size() && at - start < max_digits && text[at] >= '0' && text[at] <= '9')
      value = value * 10 + (text[at++] - '0');
    if (at == start || value < low || value > high) return false;
    into = value;
    return true;
  };
  auto sep = [&](char c) { return at < text.size() && text[at++] == c; };
  platform::CivilTime t;
  if (number(4, 0, 9999, t.year) && sep('-') && number(2, 1, 12, t.month) && sep('-') &&
      number(2, 1, 31, t.day) && sep('T') && number(2, 0, 23, t.hour) && sep(':') &&
      number(2, 0, 59, t.minute) && sep(':') && number(2, 0, 61, t.second) && at == text.size())
    return t;
  return std::nullopt;
}

}  // namespace

std::string _iso_to_local(std::string const& text) {
  // Nineteen characters reach exactly to the seconds: "2024-05-01T03:04:05.000Z" becomes
  // "2024-05-01T03:04:05". Whatever follows, a zone offset included, is ignored and the time is
  // taken as UTC.
  std::string head = text.substr(0, std::min<std::size_t>(19, text.size()));
  auto utc = parse_iso_utc(head);
  // A text of another shape is shown by its first ten characters, the length of a plain date.
  if (!utc) return text.substr(0, std::min<std::size_t>(10, text.size()));
  return local_time_text(platform::utc_seconds(*utc));
}

// `limit` counts threads, not comments: replies come on top of it. The work has two passes, first
// gathering the threads, then making rows and fetching replies, and a stop in either one returns
// normally with fewer rows.
std::pair<CommentMeta, CommentRows> fetch_api(settings::Services const& services, std::string const& vid,
                                              std::string const& key, std::string const& order, int limit,
                                              ProgressFn const& on_progress,
                                              StopFn const& should_stop, std::stop_token stop_token) {
  auto progress = [&](int pct, std::string const& status) {
    if (on_progress) on_progress(pct, status);
  };
  auto stop = [&] { return stop_token.stop_requested() || (should_stop && should_stop()); };
  auto api = [&](std::string const& resource, std::vector<std::pair<std::string, std::string>> const& params) {
    return _api(services, resource, params, stop_token, should_stop);
  };
  // With a limit below 1 the paging loop would never ask for a page.
  limit = std::max(1, limit);
  bool const newest = order == "new";

  auto nothing_yet = [&] {
    CommentMeta meta;
    meta.video_id = vid;
    meta.title = vid;
    meta.source = "api";
    meta.date_exact = true;
    return std::pair<CommentMeta, CommentRows>{std::move(meta), {}};
  };
  if (stop()) return nothing_yet();
  progress(4, "영상 정보를 확인하는 중");
  Json video;
  try {
    video = api("videos", {{"part", "snippet,statistics"}, {"id", vid}, {"key", key}});
  } catch (net::NetError const& e) {
    if (e.fault() != net::Fault::stopped) throw;
    return nothing_yet();
  } catch (ApiHttpError const& e) {
    throw CommentsError(_api_reason(e.status, e.body));
  } catch (ApiConnectionError const& e) {
    throw CommentsError(connection_text(e));
  }
  Json const items = items_of(video);
  // Has to come before items[0] is read below.
  if (items.empty()) throw CommentsError("영상을 찾을 수 없습니다. 주소를 확인해 주세요.");
  Json const& snippet = member(items[0], "snippet");
  Json const& statistics = member(items[0], "statistics");
  std::string const owner_id = text_of(member(snippet, "channelId"));

  CommentMeta meta;
  meta.video_id = vid;
  meta.title = text_of(member(snippet, "title"));
  if (meta.title.empty()) meta.title = vid;
  meta.channel = text_of(member(snippet, "channelTitle"));
  meta.channel_id = owner_id;
  meta.comment_count = int_of(member(statistics, "commentCount"));
  meta.source = "api";
  meta.date_exact = true;

  // Progress is measured against what can really arrive: a limit of 500 on a video with 120
  // comments counts to 120. An unknown or zero count falls back to the limit.
  std::int64_t denominator = std::min<std::int64_t>(limit, meta.comment_count);
  if (denominator == 0) denominator = limit;

  std::vector<Json> threads;
  std::string token;
  while (static_cast<std::int64_t>(threads.size()) < limit) {
    if (stop()) break;
    std::vector<std::pair<std::string, std::string>> params = {
        {"part", "snippet,replies"}, {"videoId", vid},           {"maxResults", "100"},
        {"order", newest ? "time" : "relevance"}, {"textFormat", "plainText"}, {"key", key}};
    if (!token.empty()) params.emplace_back("pageToken", token);
    Json page;
    try {
      page = api("commentThreads", params);
    } catch (net::NetError const& e) {
      if (e.fault() != net::Fault::stopped) throw;
      break;
    } catch (ApiHttpError const& e) {
      // A later page that is refused costs only the rest; the threads already here are kept. On
      // the first page there is nothing to keep, so the reason is reported.
      if (!threads.empty()) break;
      throw CommentsError(_api_reason(e.status, e.body));
    } catch (ApiConnectionError const& e) {
      throw CommentsError(connection_text(e));
    }
    for (auto& item : items_of(page)) threads.push_back(std::move(item));
    token = next_token(page);
    std::int64_t got = std::min<std::int64_t>(static_cast<std::int64_t>(threads.size()), limit);
    double share = std::min(1.0, static_cast<double>(got) / std::max<std::int64_t>(1, denominator));
    // This pass fills 4 to 60 percent: 100 of 200 expected gives 4 + 28 = 32.
    progress(4 + static_cast<int>(56 * share), "댓글 " + std::to_string(got) + "개 수집");
    if (token.empty()) break;
  }
  // Pages come in hundreds at most, so the last may overshoot: a limit of 250 can gather 300
  // threads.
  if (static_cast<std::int64_t>(threads.size()) > limit) threads.resize(limit);

  CommentRows rows;
  std::size_t const n = threads.size();
  for (std::size_t i = 1; i <= n; ++i) {
    if (stop()) break;
    Json const& thread = threads[i - 1];
    Json const& thread_snippet = member(thread, "snippet");
    CommentRow head = row_from_api(member(member(thread_snippet, "topLevelComment"), "snippet"), owner_id);
    head.no = static_cast<std::int64_t>(i);
    head.sub = 0;
    head.label = std::to_string(i);
    head.replies = int_of(member(thread_snippet, "totalReplyCount"));
    rows.push_back(std::move(head));

    Json const& embedded_list = member(member(thread, "replies"), "comments");
    std::vector<Json> replies;
    if (embedded_list.is_array()) replies.assign(embedded_list.begin(), embedded_list.end());
    // Read from rows.back() because `head` has been moved from. A thread that reports 12 replies
    // but carries 5 needs requests; one that carries all of them needs none.
    if (rows.back().replies > static_cast<std::int64_t>(replies.size())) {
      std::vector<Json> fetched;
      std::string reply_token;
      std::string const parent = text_of(member(thread, "id"));
      try {
        while (!stop()) {
          std::vector<std::pair<std::string, std::string>> params = {
              {"part", "snippet"}, {"parentId", parent}, {"maxResults", "100"},
              {"textFormat", "plainText"}, {"key", key}};
          if (!reply_token.empty()) params.emplace_back("pageToken", reply_token);
          Json page = api("comments", params);
          for (auto& item : items_of(page)) fetched.push_back(std::move(item));
          reply_token = next_token(page);
          if (reply_token.empty()) break;
        }
      } catch (net::NetError const& e) {
        if (e.fault() != net::Fault::stopped) throw;
        // Pages fetched before the interrupted request are dropped as well, which leaves the
        // replies that came with the thread.
        fetched.clear();
      } catch (ApiHttpError const&) {
        fetched.clear();  // keep only the replies that came with the thread
      } catch (ApiConnectionError const& e) {
        throw CommentsError(connection_text(e));
      }
      if (!fetched.empty()) replies = std::move(fetched);
    }
    // Done before numbering, so outside the "new" order the reply received last becomes "n-1".
    if (!newest) std::reverse(replies.begin(), replies.end());
    for (std::size_t j = 1; j <= replies.size(); ++j) {
      CommentRow reply = row_from_api(member(replies[j - 1], "snippet"), owner_id);
      reply.no = static_cast<std::int64_t>(i);
      reply.sub = static_cast<std::int64_t>(j);
      reply.label = std::to_string(i) + "-" + std::to_string(j);
      rows.push_back(std::move(reply));
    }
    // This pass fills 60 to 82 percent, reported at every tenth thread: 30 of 40 gives 60 + 16 =
    // 76.
    if (i % 10 == 0)
      progress(60 + static_cast<int>(22.0 * i / std::max<std::size_t>(1, n)),
               "답글 정리 " + std::to_string(i) + "/" + std::to_string(n));
  }
  return {std::move(meta), std::move(rows)};
}

}  // namespace vellomi::comments
