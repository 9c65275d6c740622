#include "tools/child.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"

extern char** environ;

namespace vellomi::tools {

namespace {

// Strict code page 949: any invalid or incomplete sequence fails the whole
// line instead of being skipped or replaced.
std::optional<std::string> decode_cp949(std::string_view raw) {
  iconv_t cd = ::iconv_open("UTF-8", "CP949");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(raw.size() * 3 + 4, '\0');
  char* in_ptr = const_cast<char*>(raw.data());
  std::size_t in_left = raw.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  std::size_t r = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  bool ok = r != static_cast<std::size_t>(-1) && in_left == 0;
  // Flush any shift state; CP949 has none, but be exact.
  if (ok && ::iconv(cd, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) ok = false;
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - out_left);
  // The caller relies on well-formed text whatever the converter did.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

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

std::vector<std::string> utf8_env() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("PYTHONUTF8=") || entry.starts_with("PYTHONIOENCODING=")) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("PYTHONUTF8=1");
  env.emplace_back("PYTHONIOENCODING=utf-8");
  return env;
}

std::string decode_line(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  if (auto text = decode_cp949(raw)) return std::move(*text);
  return utf8_replace_invalid(raw);
}

QuietResult run_quiet(std::vector<std::string> const& args, double timeout) {
  try {
    platform::SpawnOptions options;
    options.argv = args;
    options.env = utf8_env();
    auto child = platform::ChildProcess::spawn(options);
    // One limit for the whole run: reading both pipes and the exit.
    double start = monotonic_seconds();
    auto captured = child.communicate(timeout);
    std::optional<int> code;
    if (captured.complete) code = child.wait_for(std::max(0.0, timeout - (monotonic_seconds() - start)));
    if (!code) {
      // Descendants holding our pipes would outlive a kill of the child alone.
      child.kill_tree();
      return {-1, "TimeoutExpired: Command '" + join_args(args) + "' timed out after " +
                      seconds_text(timeout) + " seconds"};
    }
    return {*code, trim(utf8_replace_invalid(captured.out + captured.err))};
  } catch (...) {
    return {-1, describe_current_failure()};
  }
}

void kill_tree(platform::ChildProcess& process) noexcept { process.kill_tree(); }

}  // namespace vellomi::tools
