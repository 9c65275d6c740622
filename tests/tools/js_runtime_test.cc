/*
 * Table tests for the steps from a JavaScript runtime to an engine option: a version is read from
 * the runtime's answer, the runtime is judged usable or not, and it is named only to an engine new
 * enough to take the option.
 */
#include "tools/js_runtime.h"

#include <gtest/gtest.h>

namespace vellomi::tools {
namespace {

TEST(JsRuntime, VersionOfEachRuntimesAnswer) {
  struct Case {
    std::string answer;
    std::string version;
  };
  // For deno the first line supplies the version, not the v8 or typescript line; node's leading v
  // is dropped.
  Case const cases[] = {
      {"deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)\nv8 14.0\ntypescript 5.9\n", "2.5.6"},
      {"v22.11.0\n", "22.11.0"},
      {"1.1.34\n", "1.1.34"},
      {"", ""},
      {"command not found\n", ""},
  };
  for (auto const& [answer, version] : cases) EXPECT_EQ(runtime_version(answer), version) << answer;
}

TEST(JsRuntime, OnlyVersionsTheChallengeSolverRunsOn) {
  struct Case {
    std::string name;
    std::string version;
    bool usable;
  };
  // bun 1.0.30 and 1.0.31 sit on either side of the limit; qjs is refused despite its large first
  // number.
  Case const cases[] = {
      {"deno", "2.0.0", true},  {"deno", "1.46.3", false}, {"node", "20.0.0", true}, {"node", "18.19.0", false},
      {"bun", "1.0.31", true},  {"bun", "1.0.30", false},  {"deno", "", false},      {"qjs", "2024.01.13", false},
  };
  for (auto const& c : cases) EXPECT_EQ(runtime_usable(c.name, c.version), c.usable) << c.name << " " << c.version;
}

TEST(JsRuntime, TheOptionGoesOnlyToAnEngineThatKnowsIt) {
  JsRuntime const deno{"deno", "/home/u/bin/deno", "2.5.6"};
  std::vector<std::string> const named = {"--js-runtimes", "deno:/home/u/bin/deno"};
  struct Case {
    std::string engine;
    bool named;
  };
  // A fourth part, as in 2025.11.12.232907, does not count against the engine.
  Case const cases[] = {{"2025.11.12", true},         {"2025.11.12.232907", true}, {"2026.02.01", true},
                        {"2025.10.22", false},        {"2023.03.04", false},       {"", false},
                        {"unknown-version", false}};
  for (auto const& c : cases) {
    EXPECT_EQ(js_runtime_option(c.engine, deno), c.named ? named : std::vector<std::string>{}) << c.engine;
    EXPECT_TRUE(js_runtime_option(c.engine, std::nullopt).empty());
  }
}

}  // namespace
}  // namespace vellomi::tools
