#pragma once
// yt-dlp's English failures turned into Korean explanations that name the
// button to press, and the tests that pick a retry or a recovery.
#include <string>
#include <string_view>

namespace vellomi::jobs {

class Job;

std::string humanize_error(std::string_view message, bool tried = false,
                           std::string_view engine = "");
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
