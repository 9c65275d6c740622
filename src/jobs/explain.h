#pragma once
// yt-dlp's English failures turned into Korean explanations that name the
// button to press, and the tests that pick a retry or a recovery.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_update.h"

namespace vellomi::jobs {

class Job;

// A notice: the Korean explanation, a blank line, the message unchanged. A
// message no row knows gets a general Korean sentence; one that already
// begins with a Korean sentence (ours, perhaps after describe_failure's
// "{kind}: ") keeps it. An empty message stays empty.
// `engine_version`: the yt-dlp that ran, when known (one too old for the
// command line explains a failure no row names).
std::string humanize_error(std::string_view message, bool tried = false,
                           engine::EngineUpdate engine = engine::EngineUpdate::none,
                           std::string_view engine_version = {});
// The notice form of a message that begins with a Korean sentence, else none.
std::optional<std::string> korean_notice(std::string_view message);
// yt-dlp named its entries (the @I@ names) and none of them is a video: an
// address of a page or a file that holds no video.
bool not_a_video(std::vector<std::string> const& names);
// The notice for that case, with yt-dlp's last lines as its raw text.
std::string not_a_video_error(std::string_view raw);
// The notice for a full disk met after the download (the subtitle remux),
// with the step's own note as its raw text.
std::string file_step_disk_full_error(std::string_view raw);
// The Korean sentence for a failure of the operating system (a read-only or
// forbidden folder, a full disk, a name or an address too long), or "".
// humanize_error uses it only when none of its own rows holds.
std::string system_explanation(std::string_view message);
// The text tells of a full disk (or a quota that is used up).
bool disk_full(std::string_view text);
bool is_forbidden(std::string_view text);
bool no_formats(std::string_view text);
// A tool that did not even start (worth one retry), not a video problem.
bool transient_tool_failure(Job const& job);

}  // namespace vellomi::jobs
