// Every yt-dlp run sees the JavaScript runtime installed for it: the user's
// tool folder comes first on the child's PATH, and "--js-runtimes" names the
// runtime only to a release that knows the option. The engine and the
// runtime are vellomi-fake-tool: the engine stands for releases of either
// side of the option's arrival (not installable offline), and records the
// command line and PATH it was given.
#include <gtest/gtest.h>

#include "core/text.h"
#include "jobs/manager.h"
#include "local_jobs.h"
#include "tools/js_runtime.h"
#include "tools/status.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

struct RuntimeRun : testing::LocalJobs {
  fs::path bin() const { return box.data_dir() / "bin"; }
  void link(std::string const& name, std::string const& script) {
    fs::create_directories(bin());
    std::error_code ec;
    fs::remove(bin() / name, ec);
    fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", bin() / name);
    testing::write_file(bin() / (name + ".script"), script);
  }
  void TearDown() override {
    LocalJobs::TearDown();
    box.tool_cache().clear();
  }
  // The arguments and PATH of the engine's download run.
  std::pair<std::vector<std::string>, std::string> run_with(std::string const& version) {
    fs::path record = box.root() / ("args-" + version);
    fs::path path = box.root() / ("path-" + version);
    link("yt-dlp", "ifarg --version out " + version + "\nifarg --version exit 0\nargs " + record.string() +
                       "\nwritefile " + path.string() + " {env:PATH}\nexit 1\n");
    box.tool_cache().clear();
    box.tool_cache().status(true);
    Manager m(box.settings(), box.tool_cache(), 1, parts());
    auto job = m.add("https://www.youtube.com/watch?v=abcdefghijk", opts());
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 120)) << job->as_dict().dump(1);
    auto lines = split(testing::read_file(record), "\n");
    auto end = std::find(lines.begin(), lines.end(), "--end--");
    return {{lines.begin(), end}, testing::read_file(path)};
  }
};

TEST_F(RuntimeRun, ACurrentEngineIsToldTheRuntimeAndAnOlderOneIsNot) {
  link("deno", "ifarg --version out deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)\n");
  struct Case {
    std::string version;
    bool told;
  };
  Case const cases[] = {{"2025.11.12", true}, {"2026.01.31", true}, {"2025.10.22", false}, {"2023.06.21", false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.version);
    auto [args, path] = run_with(c.version);
    ASSERT_FALSE(args.empty());
    auto it = std::find(args.begin(), args.end(), "--js-runtimes");
    if (c.told) {
      ASSERT_NE(it, args.end());
      ASSERT_NE(it + 1, args.end());
      EXPECT_EQ(*(it + 1), "deno:" + (bin() / "deno").string());
    } else {
      EXPECT_EQ(it, args.end());
    }
    // Either way the runtime's folder comes first on the child's PATH.
    EXPECT_TRUE(path.starts_with(bin().string() + ":")) << path;
  }
}

TEST_F(RuntimeRun, WithoutOneInTheToolFolderTheSystemsIsNamedOrNone) {
  // Whatever this machine has on PATH (Node.js 20 or later, Bun, or none).
  auto [args, path] = run_with("2025.11.12");
  ASSERT_FALSE(args.empty());
  Json status = box.tool_cache().status();
  auto it = std::find(args.begin(), args.end(), "--js-runtimes");
  if (status["js_runtime"] == true) {
    ASSERT_NE(it, args.end());
    ASSERT_NE(it + 1, args.end());
    EXPECT_EQ(*(it + 1), status["js_runtime_name"].get<std::string>() + ":" +
                             status["js_runtime_path"].get<std::string>());
  } else {
    EXPECT_EQ(it, args.end());
  }
}

}  // namespace
}  // namespace vellomi::jobs
