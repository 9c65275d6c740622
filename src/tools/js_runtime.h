#pragma once
// The JavaScript runtime yt-dlp solves YouTube's challenges with: Deno from
// the user's tool folder, or one already on the system that yt-dlp accepts.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "settings/folders.h"

namespace vellomi::tools {

inline constexpr char DENO_NAME[] = "deno";
// The first yt-dlp release that knows "--js-runtimes"; an older one is given
// nothing new on its command line.
inline constexpr char ENGINE_WITH_JS_RUNTIMES[] = "2025.11.12";
inline constexpr double JS_RUNTIME_VERSION_TIMEOUT = 15;

struct JsRuntime {
  std::string name;  // as "--js-runtimes" names it: "deno", "node", "bun"
  std::filesystem::path path;
  std::string version;  // "2.5.6", without the name or a "v"
};

// The version in a runtime's "--version" answer ("deno 2.5.6 (stable, …)",
// "v22.11.0", "1.1.34"), "" when there is none.
std::string runtime_version(std::string_view answer);
// Whether yt-dlp accepts that runtime at that version.
bool runtime_usable(std::string_view name, std::string_view version);
// The first usable runtime: Deno (user_bin first, as every tool), then Node.js
// and Bun. Runs each candidate's "--version".
std::optional<JsRuntime> find_js_runtime(settings::Folders const& folders, std::stop_token stop = {});
// Whether a "--version" answer names a release that knows "--js-runtimes";
// an answer without a date is not.
bool engine_knows_js_runtimes(std::string_view engine_version);
// "--js-runtimes {name}:{path}" for an engine of that version, or nothing.
std::vector<std::string> js_runtime_option(std::string_view engine_version, std::optional<JsRuntime> const& runtime);

}  // namespace vellomi::tools
