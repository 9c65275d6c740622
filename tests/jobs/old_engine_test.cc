// A yt-dlp too old for the engine's command line ends its jobs with the
// Korean explanation and the engine-update button, not with the parser's raw
// English. The engine is vellomi-fake-tool under the name yt-dlp: it stands
// for an old release (such as Debian 12's 2023.03.04), which cannot be
// installed offline; it answers as that release's option parser does.
#include <gtest/gtest.h>

#include "jobs/manager.h"
#include "local_jobs.h"
#include "tools/status.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

std::string const VIDEO_URL = "https://www.youtube.com/watch?v=abcdefghijk";
std::string const TOO_OLD =
    "엔진(yt-dlp)이 너무 오래돼 이 프로그램의 명령을 알아듣지 못합니다(2023.06.21 이후 버전이 필요합니다).\n"
    "→ [엔진 업데이트 후 재시도]를 눌러 주세요.";

std::string head_of(std::string const& text) { return text.substr(0, text.find("\n\n")); }

struct OldEngine : testing::LocalJobs {
  void install(std::string const& version, std::string const& failure) {
    fs::path bin = box.data_dir() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", bin / "yt-dlp");
    testing::write_file(bin / "yt-dlp.script", "ifarg --version out " + version + "\nifarg --version exit 0\n" +
                                                   failure + "exit 2\n");
    box.tool_cache().clear();
  }
  void TearDown() override {
    LocalJobs::TearDown();
    box.tool_cache().clear();
  }
  Json run_one() {
    Manager m(box.settings(), box.tool_cache(), 1, parts());
    auto job = m.add(VIDEO_URL, opts());
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 120)) << job->as_dict().dump(1);
    return job->as_dict();
  }
};

TEST_F(OldEngine, AnOptionItDoesNotKnowIsExplainedInKorean) {
  install("2023.03.04",
          "err Usage: yt-dlp [OPTIONS] URL [URL...]\nerr \nerr yt-dlp: error: no such option: --no-quiet\n");
  Json d = run_one();
  EXPECT_EQ(d["state"], "error") << d.dump(1);
  std::string error = d["error"];
  EXPECT_EQ(head_of(error), TOO_OLD) << error;
  // The parser's own words stay behind "자세히", for whoever looks further.
  std::string detail = d["detail"];
  EXPECT_NE(detail.find("no such option: --no-quiet"), std::string::npos) << d.dump(1);
}

TEST_F(OldEngine, AnOtherwiseUnexplainedFailureOfAnOldReleaseIsToldAsTooOld) {
  struct Case {
    std::string version;
    bool too_old;
  };
  Case const cases[] = {{"2023.03.04", true}, {"2023.06.21", false}, {"2025.04.30", false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.version);
    std::error_code ec;
    fs::remove_all(box.data_dir() / "bin", ec);
    install(c.version, "err ERROR: something odd happened\n");
    // The screen's status read the version before the job ran.
    EXPECT_EQ(box.tool_cache().status(true)["ytdlp_version"], c.version);
    Json d = run_one();
    EXPECT_EQ(d["state"], "error") << d.dump(1);
    std::string error = d["error"];
    if (c.too_old)
      EXPECT_EQ(head_of(error), TOO_OLD) << error;
    else
      EXPECT_EQ(error.find("엔진(yt-dlp)이 너무 오래돼"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vellomi::jobs
