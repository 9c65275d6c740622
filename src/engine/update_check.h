#pragma once
// The engine update check: compares the running yt-dlp with the latest
// release of its channel on GitHub and counts the YouTube-related changes in
// between. The result lives in UPDATE_INFO (tools/records.h).
#include <array>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "settings/services.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::engine {

inline constexpr char YT_REPO_MAIN[] = "yt-dlp/yt-dlp";
inline constexpr char YT_REPO_NIGHTLY[] = "yt-dlp/yt-dlp-nightly-builds";
// A changed file whose path contains one of these touches YouTube (case-sensitive).
inline constexpr std::array<std::string_view, 2> YT_PATH_HINTS = {"extractor/youtube", "jsinterp"};
// A commit whose first message line, lower-cased, contains one of these touches YouTube.
inline constexpr std::array<std::string_view, 2> YT_WORD_HINTS = {"youtube", "jsinterp"};
inline constexpr int YT_NOTES_MAX = 6;

inline constexpr double GH_TIMEOUT = 12;
inline constexpr double GH_LATEST_TIMEOUT = 15;
// The whole of one GitHub request, however the server drips its reply.
inline constexpr std::chrono::seconds GH_DEADLINE{60};

// Every maximal run of decimal digits, as numbers, in order. Compare keys with
// `<`: element by element, a prefix is lower.
using VersionKey = std::vector<std::uint64_t>;
VersionKey ver_tuple(std::string_view version);

// GET {services.github_api_base}/{path}, parsed by core's reader (capped, depth
// limited). `timeout` bounds connecting and each wait for data, `deadline`
// the whole request. Throws Error of kind "HTTPError", "URLError",
// "TimeoutError" or "JSONDecodeError", net::NetError when stopped or too large.
Json gh_json(settings::Services const& services, std::string const& path, double timeout = GH_TIMEOUT,
             std::stop_token stop = {}, std::chrono::milliseconds deadline = GH_DEADLINE);

// The commit a release was built from ("/commit/{hex}" in its body), or "".
std::string build_sha(Json const& release);

struct YoutubeChanges {
  std::string state;  // "yes", "none" or "unknown"
  int count = 0;
  std::vector<std::string> notes;
  bool operator==(YoutubeChanges const&) const = default;
};

// The YouTube-related changes between the current version and the latest
// release of repo. Never throws: a failure to decide is "unknown".
YoutubeChanges youtube_changes(settings::Services const& services, std::string const& repo,
                               std::string const& current, Json const& latest, std::stop_token stop = {});

// One check on the caller's thread; the whole result goes into UPDATE_INFO at
// once and `checking` ends false. Upkeep::check_update runs it on its thread.
// `tools` gives the yt-dlp version and build compared, `services` GitHub's address.
void run_update_check(tools::Records& records, tools::ToolCache& tools, settings::Services const& services,
                      std::stop_token stop = {});

// Back to the initial values after a maintenance task; `checking` is left
// alone so a running check is not forgotten.
void reset_update_info(tools::Records& records);

}  // namespace vellomi::engine
