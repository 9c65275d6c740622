#pragma once
// Conventions for every child process: the creation flag, the UTF-8
// environment for yt-dlp, the tolerant line decoder, a runner for short
// commands and killing a child together with its descendants.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace vellomi::tools {

// The creation flag that keeps a console window from opening for a child;
// there is no console window here.
inline constexpr unsigned NO_CONSOLE_WINDOW_FLAG = 0;

// Keeps system error dialogs away from children; nothing to do here.
void silence_child_error_dialogs();

// The program's own environment ("K=V" entries) with PYTHONUTF8=1 and
// PYTHONIOENCODING=utf-8, replacing any values of those names, and the
// user's tool folder `user_bin` first on PATH (none when empty).
std::vector<std::string> utf8_env(std::filesystem::path const& user_bin);

// One raw output line as text: strict UTF-8, else strict code page 949,
// else UTF-8 with U+FFFD. Line terminators stay. Never fails.
std::string decode_line(std::string_view raw);

// A run that may not take longer than its time limit.
struct LimitedRun {
  std::optional<int> code;  // nullopt when the limit came first (the group was then ended)
  std::string out;
  std::string err;
};

// Starts the child, reads both outputs and waits for its exit, all within
// `timeout` seconds; then, past the limit, or at once when `stop` is
// requested, what is left of the child's group is ended. Throws OSError when
// the child cannot start.
LimitedRun run_with_limit(platform::SpawnOptions const& options, double timeout, std::stop_token stop = {});

// How a quiet run ended.
enum class QuietEnd {
  exited,     // the child ended by itself: `code` holds its exit code
  not_run,    // it could not be started
  timed_out,  // the time limit came first
  stopped,    // the stop request came first
};

struct QuietResult {
  QuietEnd end = QuietEnd::not_run;
  std::optional<int> code;  // the exit code; none unless `end` is exited
  std::string output;       // stdout then stderr, trimmed; or the failure's description
};

// Runs a short command with the UTF-8 environment of `user_bin` and both
// outputs captured (run_with_limit, ended by `stop` as well). Never throws.
QuietResult run_quiet(std::vector<std::string> const& args, std::filesystem::path const& user_bin,
                      double timeout = 60, std::stop_token stop = {});

// Ends the child and every process of its group; silent on any failure and
// harmless when called again.
void kill_tree(platform::ChildProcess& process) noexcept;

}  // namespace vellomi::tools
