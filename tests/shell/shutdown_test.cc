// Stopping the engine while a download runs: the real yt-dlp (and anything it
// started) must be gone afterwards, and the server must stop answering.
#include <gtest/gtest.h>
#include <signal.h>

#include "core/json.h"
#include "core/text.h"
#include "engine_fixture.h"
#include "platform/process.h"
#include "support/http_client.h"
#include "support/local_server.h"
#include "support/media.h"
#include "support/procs.h"
#include "support/sandbox.h"

namespace vellomi {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

class Shutdown : public testing::EngineTest {
 protected:
  // Starts the engine and reads the port from the address it prints.
  void start_engine() {
    engine_ = start();
    std::string line;
    ASSERT_TRUE(engine_.read_line(line));
    port_ = testing::port_of_url(line);
    ASSERT_GT(port_, 0) << line;
  }

  ChildProcess engine_;
  int port_ = 0;
};

TEST_F(Shutdown, SigtermDuringADownloadLeavesNoToolBehind) {
  fs::path media = box.root() / "media";
  fs::create_directories(media);
  testing::make_mp4(media / "slow-clip.mp4", {.seconds = 4, .video_kbps = 800});
  testing::LocalServer media_server;
  media_server.serve_dir(media);
  media_server.throttle("/slow-clip.mp4", 20000);
  std::string const url = media_server.url("/slow-clip.mp4");

  ASSERT_NO_FATAL_FAILURE(start_engine());

  Json request = {{"urls", Json::array({url})}, {"mode", "video"}, {"outdir", (box.home() / "out").string()}};
  auto added = testing::http_request(port_, "POST", "/api/download", dump_json(request));
  ASSERT_EQ(added.status, 200) << added.body;

  // The transfer is throttled, so it is still running when a tool is seen.
  ASSERT_TRUE(testing::wait_for([&] { return !testing::live_processes_mentioning(url).empty(); }, 60))
      << "no yt-dlp started for " << url;

  ::kill(engine_.pid(), SIGTERM);
  auto code = engine_.wait_for(60);
  ASSERT_TRUE(code.has_value()) << "engine did not stop";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(testing::wait_for([&] { return testing::live_processes_mentioning(url).empty(); }, 30))
      << "a tool outlived the engine";
  // Tests run side by side, so another engine may take the freed port at once;
  // only a reply from this sandbox's engine counts.
  bool answered = false;
  try {
    auto reply = testing::http_request(port_, "GET", "/api/config");
    answered = reply.status == 200 && contains(reply.body, box.root().string());
  } catch (std::exception const&) {
  }
  EXPECT_FALSE(answered) << "the server still answers";
}

// A yt-dlp that has gone quiet (as it does while ffmpeg merges) cannot be
// stopped by a closed pipe; only killing its process tree ends it. The
// real yt-dlp cannot be made to stall offline, so the fake tool stands in.
TEST_F(Shutdown, SigtermKillsAQuietToolAndItsChild) {
  fs::path bin = box.data_dir() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", bin / "yt-dlp");
  fs::path pids = box.root() / "pids.txt";
  testing::write_file(bin / "yt-dlp.script", "pidfile " + pids.string() + "\nchild\nhang\n");

  ASSERT_NO_FATAL_FAILURE(start_engine());

  Json request = {{"urls", Json::array({"https://www.youtube.com/watch?v=abcdefghijk"})}, {"mode", "video"}};
  ASSERT_EQ(testing::http_request(port_, "POST", "/api/download", dump_json(request)).status, 200);

  std::vector<int> started;
  ASSERT_TRUE(testing::wait_for([&] {
    started = testing::read_pids(pids);
    return started.size() == 2;
  }, 60)) << "the fake tool and its child did not start";

  ::kill(engine_.pid(), SIGTERM);
  ASSERT_EQ(engine_.wait_for(60).value_or(-1), 0);
  for (int pid : started) EXPECT_TRUE(testing::wait_for([&] { return !testing::is_alive(pid); }, 30)) << "pid " << pid << " survived";
}

}  // namespace
}  // namespace vellomi
