#include "tools/js_runtime.h"

#include <array>

#include "core/text.h"
#include "core/utf8_path.h"
#include "tools/child.h"
#include "tools/find_tool.h"

namespace vellomi::tools {

namespace {

// The runs of decimal digits, as numbers.
std::vector<unsigned long long> digit_runs(std::string_view v) {
  std::vector<unsigned long long> out;
  std::size_t i = 0;
  while (i < v.size()) {
    if (v[i] < '0' || v[i] > '9') {
      ++i;
      continue;
    }
    unsigned long long n = 0;
    std::size_t digits = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++digits)
      if (digits < 18) n = n * 10 + static_cast<unsigned long long>(v[i] - '0');
    out.push_back(n);
  }
  return out;
}

struct Candidate {
  char const* name;
  char const* oldest;  // the oldest version yt-dlp's challenge solver runs on
};
constexpr std::array<Candidate, 3> CANDIDATES = {{{"deno", "2.0.0"}, {"node", "20.0.0"}, {"bun", "1.0.31"}}};

}  // namespace

std::string runtime_version(std::string_view answer) {
  std::string line = trim(first_line(std::string(answer)));
  for (auto const& word : split(line, " ")) {
    std::string w = word.starts_with("v") ? word.substr(1) : word;
    if (!w.empty() && w[0] >= '0' && w[0] <= '9' && w.find('.') != std::string::npos) return w;
  }
  return "";
}

bool runtime_usable(std::string_view name, std::string_view version) {
  auto key = digit_runs(version);
  if (key.empty()) return false;
  for (auto const& c : CANDIDATES)
    if (name == c.name) return !(key < digit_runs(c.oldest));
  return false;
}

std::optional<JsRuntime> find_js_runtime() {
  for (auto const& c : CANDIDATES) {
    auto path = find_tool(c.name);
    if (!path) continue;
    QuietResult r = run_quiet({path_to_utf8(*path), "--version"}, JS_RUNTIME_VERSION_TIMEOUT);
    if (r.code != 0) continue;
    std::string version = runtime_version(r.output);
    if (runtime_usable(c.name, version)) return JsRuntime{c.name, *path, version};
  }
  return std::nullopt;
}

bool engine_knows_js_runtimes(std::string_view engine_version) {
  auto key = digit_runs(engine_version);
  if (key.size() < 3 || key[0] < 2000) return false;
  return !(key < digit_runs(ENGINE_WITH_JS_RUNTIMES));
}

std::vector<std::string> js_runtime_option(std::string_view engine_version, std::optional<JsRuntime> const& runtime) {
  if (!runtime || !engine_knows_js_runtimes(engine_version)) return {};
  return {"--js-runtimes", runtime->name + ":" + path_to_utf8(runtime->path)};
}

}  // namespace vellomi::tools
