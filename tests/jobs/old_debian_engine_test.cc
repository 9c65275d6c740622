// Debian 12's own yt-dlp (2023.03.04, from the cache scripts/fetch-test-tools.sh
// fills) cannot run the engine's command line: its job ends with the Korean
// too-old explanation and the button that mends it, not the parser's English.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jobs/manager.h"
#include "local_jobs.h"
#include "tools/status.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

fs::path cached_old_engine() {
  fs::path cache;
  if (char const* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
    cache = xdg;
  else if (char const* home = std::getenv("HOME"))
    cache = fs::path(home) / ".cache";
  fs::path root = cache / "vellomi-test-tools" / "yt-dlp-2023.03.04" / "root";
  return fs::exists(root / "usr" / "bin" / "yt-dlp") ? root : fs::path();
}
// Looked up before any sandbox replaces HOME.
fs::path const OLD_ENGINE = cached_old_engine();

struct OldDebianEngine : testing::LocalJobs {
  void TearDown() override {
    LocalJobs::TearDown();
    box.tool_cache().clear();
  }
};

TEST_F(OldDebianEngine, ItsJobEndsWithTheTooOldExplanationAndItsButton) {
  if (OLD_ENGINE.empty()) GTEST_SKIP() << "no cached yt-dlp 2023.03.04: scripts/fetch-test-tools.sh fetches it";
  // The package's own script, with its module where the package puts it.
  fs::path bin = box.data_dir() / "bin";
  fs::create_directories(bin);
  testing::write_file(bin / "yt-dlp", "#!/bin/sh\nPYTHONPATH='" + (OLD_ENGINE / "usr/lib/python3/dist-packages").string() +
                                          "' exec python3 '" + (OLD_ENGINE / "usr/bin/yt-dlp").string() + "' \"$@\"\n");
  fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
  box.tool_cache().clear();
  ASSERT_EQ(box.tool_cache().status(true)["ytdlp_version"], "2023.03.04");
  Manager m(box.settings(), box.tool_cache(), 1, parts());
  auto job = m.add("https://www.youtube.com/watch?v=abcdefghijk", opts());
  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 120)) << job->as_dict().dump(1);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "error") << d.dump(1);
  std::string error = d["error"];
  EXPECT_EQ(error.substr(0, error.find("\n\n")),
            "엔진(yt-dlp)이 너무 오래돼 이 프로그램의 명령을 알아듣지 못합니다(2023.06.21 이후 버전이 필요합니다).\n"
            "→ [엔진 업데이트 후 재시도]를 눌러 주세요.")
      << error;
  EXPECT_NE(d["detail"].get<std::string>().find("no such option"), std::string::npos) << d.dump(1);
}

}  // namespace
}  // namespace vellomi::jobs
