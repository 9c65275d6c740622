// Stopping the engine while a download runs: the real yt-dlp (and anything it
// started) must be gone afterwards, and the server must stop answering.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>

#include "core/json.h"
#include "core/text.h"
#include "engine_fixture.h"
#include "platform/process.h"
#include "support/held_reply.h"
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
    api_ = testing::Api(testing::parse_page_address(line));
    ASSERT_GT(api_.port, 0) << line;
  }

  ChildProcess engine_;
  testing::Api api_;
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
  auto added = api_.post("/api/download", dump_json(request));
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
    auto reply = api_.get("/api/config");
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
  ASSERT_EQ(api_.post("/api/download", dump_json(request)).status, 200);

  std::vector<int> started;
  ASSERT_TRUE(testing::wait_for([&] {
    started = testing::read_pids(pids);
    return started.size() == 2;
  }, 60)) << "the fake tool and its child did not start";

  ::kill(engine_.pid(), SIGTERM);
  ASSERT_EQ(engine_.wait_for(60).value_or(-1), 0);
  for (int pid : started) EXPECT_TRUE(testing::wait_for([&] { return !testing::is_alive(pid); }, 30)) << "pid " << pid << " survived";
}

// Two throttled downloads and a remux at work when the engine is told to
// stop: it ends within 5 seconds with exit code 0 and leaves no process. The
// remux is the real pipeline step with a stalled ffmpeg in the user's tool
// folder standing in for a long one (a real remux of a test file takes
// milliseconds); the downloads are the real yt-dlp.
TEST_F(Shutdown, StopsWithinFiveSecondsWithDownloadsAndARemuxRunning) {
  fs::path media = box.root() / "media";
  fs::path out = box.home() / "out";
  fs::create_directories(media);
  testing::make_mp4(media / "slow-a.mp4", {.seconds = 4, .video_kbps = 800});
  testing::make_mp4(media / "slow-b.mp4", {.seconds = 4, .video_kbps = 800});
  // With a subtitle track that a job without embedding takes out.
  testing::make_mp4(media / "subbed.mp4", {.sub_language = "kor"});
  testing::LocalServer media_server;
  media_server.serve_dir(media);
  media_server.throttle("/slow-a.mp4", 20000);
  media_server.throttle("/slow-b.mp4", 20000);

  fs::path bin = box.data_dir() / "bin";
  fs::path calls = box.root() / "ffmpeg-calls.txt";
  fs::path pids = box.root() / "ffmpeg-pids.txt";
  fs::create_directories(bin);
  fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", bin / "ffmpeg");
  testing::write_file(bin / "ffmpeg.script",
                      "ifarg -version out ffmpeg version 5.1.6\n"
                      "ifarg -version exit 0\n"
                      "ifarg -bsfs exit 0\n"
                      "appendfile " + calls.string() + " {argafter:-i}\n"
                      "pidfile " + pids.string() + "\nchild\nhang\n");
  // Three jobs at once; the setting is read when the engine starts.
  testing::write_file(box.data_dir() / "config.json", R"({"concurrency": 3})");

  ASSERT_NO_FATAL_FAILURE(start_engine());
  std::string const a = media_server.url("/slow-a.mp4"), b = media_server.url("/slow-b.mp4");
  Json request = {{"urls", Json::array({media_server.url("/subbed.mp4"), a, b})},
                  {"mode", "video"}, {"embed_subs", false},
                  {"outdir", out.string()}};
  ASSERT_EQ(api_.post("/api/download", dump_json(request)).status, 200);
  ASSERT_TRUE(testing::wait_for([&] {
    return !testing::live_processes_mentioning(a).empty() && !testing::live_processes_mentioning(b).empty();
  }, 60)) << "the downloads did not start";
  ASSERT_TRUE(testing::wait_for([&] {
    return fs::exists(calls) && contains(testing::read_file(calls), (out / "subbed").string());
  }, 60)) << "no remux started";
  std::vector<int> remux;
  ASSERT_TRUE(testing::wait_for([&] {
    remux = testing::read_pids(pids);
    return remux.size() == 2;
  }, 60)) << "the stalled ffmpeg and its child did not start";

  auto asked = std::chrono::steady_clock::now();
  ::kill(engine_.pid(), SIGTERM);
  auto code = engine_.wait_for(60);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(code.has_value()) << "engine did not stop";
  EXPECT_EQ(*code, 0);
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(testing::live_processes_mentioning(a).empty());
  EXPECT_TRUE(testing::live_processes_mentioning(b).empty());
  for (int pid : remux) EXPECT_FALSE(testing::is_alive(pid)) << "ffmpeg " << pid << " survived";
  // The remux never replaced the saved video.
  EXPECT_TRUE(fs::exists(out / "subbed.mp4"));
}

// The ffmpeg installation waits for an archive source that never answers:
// the stop reaches the transfer, so the engine ends instead of waiting on it.
TEST_F(Shutdown, SigtermDuringAnFfmpegInstallationEnds) {
  testing::LocalServer source;
  testing::HeldReply held;
  source.on("/ffmpeg.zip", held.handler());
  fs::path services = box.root() / "held-services.json";
  testing::write_file(services, dump_json(Json{{"data_api_base", "http://127.0.0.1:9/youtube/v3"},
                                               {"github_api_base", "http://127.0.0.1:9"},
                                               {"update_base", "http://127.0.0.1:9"},
                                               {"ffmpeg_zips", Json::array({{{"url", source.url("/ffmpeg.zip")},
                                                                             {"sha256", std::string(64, 'a')}}})}}));
  box.set_env("VELLOMI_SERVICES", services.string());

  ASSERT_NO_FATAL_FAILURE(start_engine());
  auto started = api_.post("/api/install-ffmpeg", "{}");
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_TRUE(held.wait_for_request()) << "the installation did not ask for the archive";

  ::kill(engine_.pid(), SIGTERM);
  auto code = engine_.wait_for(30);
  ASSERT_TRUE(code.has_value()) << "engine did not stop";
  EXPECT_EQ(*code, 0);
}

// The engine update: the standalone yt-dlp in the user's tool folder
// replaces itself with -U and hangs there (the real one would reach the
// network, so the fake tool stands in); the stop request ends its tree.
TEST_F(Shutdown, SigtermDuringTheEngineUpdateEnds) {
  fs::path bin = box.data_dir() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", bin / "yt-dlp");
  fs::path pids = box.root() / "pids.txt";
  testing::write_file(bin / "yt-dlp.script", "out 2025.09.26\nifarg -U pidfile " + pids.string() +
                                                  "\nifarg -U child\nifarg -U hang\n");

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_EQ(api_.post("/api/update-engine", "{}").status, 200);
  std::vector<int> started;
  ASSERT_TRUE(testing::wait_for([&] {
    started = testing::read_pids(pids);
    return started.size() == 2;
  }, 60)) << "the engine's -U did not start";

  ::kill(engine_.pid(), SIGTERM);
  auto code = engine_.wait_for(30);
  ASSERT_TRUE(code.has_value()) << "engine did not stop";
  EXPECT_EQ(*code, 0);
  for (int pid : started) EXPECT_TRUE(testing::wait_for([&] { return !testing::is_alive(pid); }, 30)) << pid;
}

// An update check against a GitHub that drips its reply, two bytes a
// second: every read gets data in time, only the stop request ends it.
TEST_F(Shutdown, SigtermDuringAnUpdateCheckOnADrippingServerEnds) {
  testing::LocalServer github;
  std::atomic<int> asked{0};
  github.on("/", [&asked](testing::Request const&) {
    ++asked;
    return testing::Response::json(std::string(100000, ' ') + R"({"tag_name":"2099.01.01"})");
  });
  github.throttle("/repos/yt-dlp/yt-dlp/releases/latest", 2);
  fs::path services = box.root() / "drip-services.json";
  testing::write_file(services, dump_json(Json{{"data_api_base", "http://127.0.0.1:9/youtube/v3"},
                                               {"github_api_base", github.url("")},
                                               {"update_base", "http://127.0.0.1:9"},
                                               {"ffmpeg_zips", Json::array()}}));
  box.set_env("VELLOMI_SERVICES", services.string());

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_EQ(api_.get("/api/check-update").status, 200);
  ASSERT_TRUE(testing::wait_for([&] { return asked.load() > 0; }, 60)) << "the check did not ask GitHub";
  Json tools = Json::parse(api_.get("/api/tools").body);
  EXPECT_EQ(tools["tools"]["update"]["checking"], true) << dump_json(tools);

  ::kill(engine_.pid(), SIGTERM);
  auto code = engine_.wait_for(30);
  ASSERT_TRUE(code.has_value()) << "engine did not stop";
  EXPECT_EQ(*code, 0);
}

// A comment job whose Data API request is held by the server: the stop
// request reaches the transfer.
TEST_F(Shutdown, SigtermDuringADataApiRequestEnds) {
  testing::LocalServer api;
  testing::HeldReply held;
  api.on("/youtube/v3/videos", held.handler());
  fs::path services = box.root() / "api-services.json";
  testing::write_file(services, dump_json(Json{{"data_api_base", api.url("/youtube/v3")},
                                               {"github_api_base", "http://127.0.0.1:9"},
                                               {"update_base", "http://127.0.0.1:9"},
                                               {"ffmpeg_zips", Json::array()}}));
  box.set_env("VELLOMI_SERVICES", services.string());
  // A key stored as plain text is read as it is.
  testing::write_file(box.data_dir() / "config.json", dump_json(Json{{"yt_api_key", "test-key"}}));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  Json request = {{"urls", Json::array({"https://www.youtube.com/watch?v=abcdefghijk"})},
                  {"mode", "none"},
                  {"want_comments", true}};
  ASSERT_EQ(api_.post("/api/download", dump_json(request)).status, 200);
  ASSERT_TRUE(held.wait_for_request(60)) << "the comment step did not ask the Data API";

  ::kill(engine_.pid(), SIGTERM);
  auto code = engine_.wait_for(30);
  ASSERT_TRUE(code.has_value()) << "engine did not stop";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace vellomi
