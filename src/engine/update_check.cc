/*
 * Finds out whether a newer yt-dlp release exists and whether it touches YouTube support, and
 * stores the answer in the records. Upkeep::check_update claims the checking flag and starts
 * run_update_check on a thread; that reads the installed version, lets compare_with_latest ask
 * GitHub for the latest release and, when it is newer, has youtube_changes go through the commits
 * between the two. The outcome or the error is written back in one update that also clears the
 * flag.
 */
#include "engine/update_check.h"
#include "engine/upkeep.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "core/app.h"
#include "core/errors.h"
#include "core/text.h"
#include "net/http.h"
#include "settings/services.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::engine {

namespace {

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Versions and tags come from a tool's output and from GitHub; encoded as one
// path segment they cannot reach another API path.
std::string path_segment(std::string_view text) { return percent_encode(text, PercentStyle::segment); }

bool has_hint(std::string_view text, auto const& hints) {
  for (auto hint : hints)
    if (contains(text, hint)) return true;
  return false;
}

std::string api_url(settings::Services const& services, std::string const& path) {
  std::string base = services.github_api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + path;
}

// The fields a finished check writes together.
struct Outcome {
  std::string latest;
  bool outdated = false;
  YoutubeChanges changes;
};

Outcome compare_with_latest(settings::Services const& services, std::string const& current, std::stop_token stop) {
  // Four or more number runs select the nightly repository: 2024.08.06 gives {2024, 8, 6} and
  // stays with the main one, while 2024.08.06.232700 gives four parts.
  std::string repo = ver_tuple(current).size() >= 4 ? YT_REPO_NIGHTLY : YT_REPO_MAIN;
  Json release = gh_json(services, "repos/" + repo + "/releases/latest", GH_LATEST_TIMEOUT, stop);
  std::string tag = trim(json_text(release, "tag_name"));
  if (tag.empty()) throw ValueError("최신 버전 정보를 읽지 못했습니다.");
  if (current.empty() || !(ver_tuple(current) < ver_tuple(tag))) return {tag, false, {"same", 0, {}}};
  YoutubeChanges changes = youtube_changes(services, repo, current, release, stop);
  // A newer tag alone is not enough: "none" leaves outdated false, while "unknown" sets it, so a
  // comparison that could not be completed still reports the update.
  bool outdated = changes.state != "none";
  return {tag, outdated, std::move(changes)};
}

}  // namespace

void run_update_check(tools::Records& records, tools::ToolCache& tools, settings::Services const& services,
                      std::stop_token stop) {
  std::optional<Outcome> outcome;
  std::string error;
  try {
    Json status = tools.status();
    outcome = compare_with_latest(services, json_text(status, "ytdlp_version"), stop);
  } catch (...) {
    error = describe_current_failure();
  }
  std::string build = tools.engine_build();
  records.update_update_info([&](tools::UpdateInfo& r) {
    // Set after a failure too, so an unforced check_update does not try again until the record is
    // reset.
    r.checked = true;
    r.checking = false;
    r.error = error;
    r.ytdlp_build = build;
    if (!outcome) return;  // a failed check keeps the last result
    r.latest = outcome->latest;
    r.outdated = outcome->outdated;
    r.yt_state = outcome->changes.state;
    r.yt_count = outcome->changes.count;
    r.yt_notes = outcome->changes.notes;
  });
}


VersionKey ver_tuple(std::string_view version) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  VersionKey key;
  bool in_run = false;
  for (char c : version) {
    if (c < '0' || c > '9') {
      in_run = false;
      continue;
    }
    // The first digit after a separator opens a new number, so repeated separators add no empty
    // parts and leading zeros vanish: "08" becomes 8.
    if (!in_run) key.push_back(0);
    in_run = true;
    auto& n = key.back();
    auto digit = static_cast<std::uint64_t>(c - '0');
    n = n > (MAX - digit) / 10 ? MAX : n * 10 + digit;  // absurd lengths saturate
  }
  return key;
}

Json gh_json(settings::Services const& services, std::string const& path, double timeout, std::stop_token stop,
             std::chrono::milliseconds deadline) {
  net::Request request;
  request.url = api_url(services, path);
  request.headers = {"Accept: application/vnd.github+json"};
  auto const wait = std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
  request.limits = {wait, wait, deadline};
  request.max_redirects = 5;
  request.stop = std::move(stop);
  net::Reply reply = net::get(request);
  if (reply.status >= 400) {
    std::string detail = "HTTP Error " + std::to_string(reply.status);
    if (auto doc = try_read_json(reply.body)) {
      std::string message = json_text(*doc, "message");
      if (!message.empty()) detail += ": " + utf8_replace_invalid(message);
    }
    throw Error(Failure::http, detail);
  }
  return read_json(reply.body);
}

std::string build_sha(Json const& release) {
  static constexpr std::string_view MARK = "/commit/";
  std::string body = json_text(release, "body");
  // Up to 40 lower-case hex digits are taken after a mark. Fewer than 7 are not accepted as a
  // commit, so "/commit/abc/" is passed over and the search goes on one character further.
  for (auto at = body.find(MARK); at != std::string::npos; at = body.find(MARK, at + 1)) {
    std::size_t start = at + MARK.size();
    std::size_t end = start;
    while (end < body.size() && end - start < 40 && is_hex_lower(body[end])) ++end;
    if (end - start >= 7) return body.substr(start, end - start);
  }
  return "";
}

YoutubeChanges youtube_changes(settings::Services const& services, std::string const& repo,
                               std::string const& current, Json const& latest, std::stop_token stop) {
  try {
    std::string base, head;
    // The comparison below runs in the main repository, so for a nightly both ends have to be
    // commits taken from the release texts; for a main release the version and the tag serve as
    // they are.
    if (repo == YT_REPO_NIGHTLY) {
      Json own = gh_json(services, "repos/" + repo + "/releases/tags/" + path_segment(current), GH_TIMEOUT, stop);
      base = build_sha(own);
      head = build_sha(latest);
    } else {
      base = current;
      head = trim(json_text(latest, "tag_name"));
    }
    if (base.empty() || head.empty()) return {"unknown", 0, {"빌드 커밋 정보를 찾지 못했습니다."}};

    Json cmp = gh_json(services, "repos/" + std::string(YT_REPO_MAIN) + "/compare/" + path_segment(base) + "..." +
                       path_segment(head), GH_TIMEOUT, stop);
    Json const& commit_list = json_member(cmp, "commits");
    Json const commits = commit_list.is_array() ? commit_list : Json::array();
    long long listed = static_cast<long long>(commits.size());
    Json const& total_member = json_member(cmp, "total_commits");
    long long total = total_member.is_number_integer() ? total_member.get<long long>() : 0;
    // A missing, zero or non-integer total falls back to the listed count, so the list then does
    // not look cut short.
    if (total == 0) total = listed;
    Json const& files = json_member(cmp, "files");

    std::vector<std::string> hits;
    for (Json const& c : commits) {
      std::string line = trim(first_line(json_text(json_member(c, "commit"), "message")));
      if (has_hint(lower_ascii(line), YT_WORD_HINTS)) hits.push_back(std::move(line));
    }
    bool path_match = false;
    if (files.is_array())
      for (Json const& f : files)
        if (has_hint(json_text(f, "filename"), YT_PATH_HINTS)) path_match = true;

    if (!hits.empty() || path_match) {
      // Only file names matched, so there is no commit title to show and the count is a flat 1.
      if (hits.empty()) return {"yes", 1, {"유튜브 관련 파일이 바뀌었습니다."}};
      int count = static_cast<int>(hits.size());
      if (hits.size() > YT_NOTES_MAX) hits.resize(YT_NOTES_MAX);
      return {"yes", count, std::move(hits)};
    }
    // "none" needs a complete view: with 250 of 300 commits listed and no match, the rest could
    // still hold one, so the state is "unknown". A match found above stands even in a cut list.
    if (!files.is_array() || total > listed)
      return {"unknown",
              0,
              {"변경 목록이 잘렸습니다(" + std::to_string(listed) + "/" + std::to_string(total) + ")."}};
    return {"none", 0, {}};
  } catch (std::exception const& e) {
    // Failures become a state rather than an exception, so compare_with_latest can still return
    // the newer tag.
    return {"unknown", 0, {"확인 실패: " + std::string(failure_name(failure_kind(e)))}};
  } catch (...) {
    return {"unknown", 0, {"확인 실패: RuntimeError"}};
  }
}

void reset_update_info(tools::Records& records) {
  records.update_update_info([](tools::UpdateInfo& r) {
    // A check may be running; losing its flag would let check_update start a second one.
    bool checking = r.checking;
    r = tools::UpdateInfo{};
    r.checking = checking;
  });
}

}  // namespace vellomi::engine

namespace vellomi::engine {

void Upkeep::check_update(bool force) {
  if (stop_.stop_requested()) return;
  bool start = false;
  records_.update_update_info([&](tools::UpdateInfo& r) {
    // Test and claim share one record update, and only the call that set the flag goes on to start
    // the thread.
    if (r.checking || (r.checked && !force)) return;
    r.checking = true;
    r.error.clear();
    start = true;
  });
  if (!start) return;
  try {
    replace_thread(check_thread_, [this] { run_update_check(records_, tools_, services_, stop_.get_token()); });
  } catch (...) {
    // No thread will clear the flag after a failed start, and leaving it set would make every
    // later call return early.
    std::string error = describe_current_failure();
    records_.update_update_info([&](tools::UpdateInfo& r) {
      r.checked = true;
      r.checking = false;
      r.error = error;
    });
  }
}

}  // namespace vellomi::engine
