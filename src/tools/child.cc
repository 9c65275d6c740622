#include "tools/child.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "platform/codepage.h"
#include "core/utf8_path.h"
#include "platform/environment.h"

namespace vellomi::tools {

namespace {

std::string join_args(std::vector<std::string> const& args) {
  std::string s = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) s += ", ";
    s += "'" + args[i] + "'";
  }
  return s + "]";
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

}  // namespace

void silence_child_error_dialogs() {}

std::vector<std::string> utf8_env(std::filesystem::path const& user_bin_folder) {
  std::vector<std::string> env;
  // The user's tool folder comes first on PATH, so what yt-dlp looks up
  // there (the JavaScript runtime) is the one installed for it.
  std::string const user_bin = path_to_utf8(user_bin_folder);
  bool has_path = false;
  for (std::string& entry : platform::environment_entries()) {
    if (entry.starts_with("PYTHONUTF8=") || entry.starts_with("PYTHONIOENCODING=")) continue;
    auto eq = entry.find('=');
    if (eq != std::string::npos && lower_ascii(entry.substr(0, eq)) == "path" && !user_bin.empty()) {
      has_path = true;
      std::string rest = entry.substr(eq + 1);
      entry = entry.substr(0, eq + 1) + user_bin + (rest.empty() ? "" : platform::path_list_separator() + rest);
    }
    env.push_back(std::move(entry));
  }
  if (!has_path && !user_bin.empty()) env.push_back("PATH=" + user_bin);
  env.emplace_back("PYTHONUTF8=1");
  env.emplace_back("PYTHONIOENCODING=utf-8");
  return env;
}

std::string decode_line(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  if (auto text = platform::cp949_to_utf8(raw)) return std::move(*text);
  return utf8_replace_invalid(raw);
}

LimitedRun run_with_limit(platform::SpawnOptions const& options, double timeout, std::stop_token stop) {
  auto child = platform::ChildProcess::spawn(options);
  // Ending the group closes the pipes, so the reading below returns.
  std::stop_callback on_stop(stop, [&child] { child.kill_tree(); });
  // One limit for the whole run: reading both pipes and the exit.
  double start = monotonic_seconds();
  auto captured = child.communicate(timeout);
  std::optional<int> code;
  // Output ends with the child itself; descendants that still hold the
  // pipes end with the rest of its tree.
  if (captured.complete)
    code = child.wait_and_end_tree(std::max(0.0, timeout - (monotonic_seconds() - start)));
  else
    child.kill_tree();
  return {code, std::move(captured.out), std::move(captured.err)};
}

QuietResult run_quiet(std::vector<std::string> const& args, std::filesystem::path const& user_bin, double timeout,
                      std::stop_token stop) {
  try {
    platform::SpawnOptions options;
    options.argv = args;
    options.env = utf8_env(user_bin);
    auto run = run_with_limit(options, timeout, stop);
    if (stop.stop_requested())
      return {QuietEnd::stopped, std::nullopt, "Stopped: Command '" + join_args(args) + "' was ended"};
    if (!run.code)
      return {QuietEnd::timed_out, std::nullopt,
              "TimeoutExpired: Command '" + join_args(args) + "' timed out after " + seconds_text(timeout) +
                  " seconds"};
    return {QuietEnd::exited, run.code, trim(utf8_replace_invalid(run.out + run.err))};
  } catch (...) {
    return {QuietEnd::not_run, std::nullopt, describe_current_failure()};
  }
}

void kill_tree(platform::ChildProcess& process) noexcept { process.kill_tree(); }

}  // namespace vellomi::tools
