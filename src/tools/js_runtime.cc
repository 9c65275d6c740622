/*
 * Picks a JavaScript runtime by asking each candidate its version, and builds the yt-dlp option
 * that names it. find_js_runtime takes a path from find_tool, runs it through run_quiet, and
 * passes the output to runtime_version and then runtime_usable. js_runtime_option adds a separate
 * test of the engine's own version.
 */
#include "tools/js_runtime.h"

#include <array>

#include "core/text.h"
#include "core/utf8_path.h"
#include "tools/child.h"
#include "tools/find_tool.h"

namespace vellomi::tools {

namespace {

struct Candidate {
  char const* name;
  char const* oldest;  // the oldest version yt-dlp's challenge solver runs on
};
// Searched in this order, so an earlier usable runtime wins over a newer later one.
constexpr std::array<Candidate, 3> CANDIDATES = {{{"deno", "2.0.0"}, {"node", "20.0.0"}, {"bun", "1.0.31"}}};

}  // namespace

std::string runtime_version(std::string_view answer) {
  std::string line = trim(first_line(std::string(answer)));
  for (auto const& word : split(line, " ")) {
    std::string w = word.starts_with("v") ? word.substr(1) : word;
    // For "deno 2.5.6 (stable", "deno" fails the digit test and "2.5.6" is returned. A lone "v" is
    // empty by now, hence the first test.
    if (!w.empty() && w[0] >= '0' && w[0] <= '9' && w.find('.') != std::string::npos) return w;
  }
  return "";
}

bool runtime_usable(std::string_view name, std::string_view version) {
  auto key = version_numbers(version);
  if (key.empty()) return false;
  for (auto const& c : CANDIDATES)
    if (name == c.name) return !(key < version_numbers(c.oldest));
  return false;
}

std::optional<JsRuntime> find_js_runtime(settings::Folders const& folders, std::stop_token stop) {
  for (auto const& c : CANDIDATES) {
    auto path = find_tool(folders, c.name);
    if (!path) continue;
    QuietResult r = run_quiet({path_to_utf8(*path), "--version"}, folders.user_bin, JS_RUNTIME_VERSION_TIMEOUT, stop);
    // Tested before the exit code: a stopped run has none, and the loop would go on to the next
    // candidate.
    if (stop.stop_requested()) return std::nullopt;
    // An absent code also differs from 0, so a run that timed out or never started is skipped
    // here.
    if (r.code != 0) continue;
    std::string version = runtime_version(r.output);
    if (runtime_usable(c.name, version)) return JsRuntime{c.name, *path, version};
  }
  return std::nullopt;
}

bool engine_knows_js_runtimes(std::string_view engine_version) {
  auto key = version_numbers(engine_version);
  // Releases are named by date, so "2.5.6" has three numbers but fails on the year.
  if (key.size() < 3 || key[0] < 2000) return false;
  return !(key < version_numbers(ENGINE_WITH_JS_RUNTIMES));
}

std::vector<std::string> js_runtime_option(std::string_view engine_version, std::optional<JsRuntime> const& runtime) {
  if (!runtime || !engine_knows_js_runtimes(engine_version)) return {};
  return {"--js-runtimes", runtime->name + ":" + path_to_utf8(runtime->path)};
}

}  // namespace vellomi::tools
