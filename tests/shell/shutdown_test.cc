// Stopping the engine while a download runs: the real yt-dlp (and anything it
// started) must be gone afterwards, and the server must stop answering.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "platform/process.h"
#include "support/http_client.h"
#include "support/local_server.h"
#include "support/media.h"
#include "support/sandbox.h"

namespace vellomi {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
using platform::SpawnOptions;

// Live (not zombie) processes whose command line mentions `needle`.
std::vector<int> live_processes_mentioning(std::string const& needle) {
  std::vector<int> out;
  for (auto const& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(e.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    char state = stat[close + 2];
    if (state == 'Z' || state == 'X') continue;
    std::ifstream cmd_file(e.path() / "cmdline", std::ios::binary);
    std::stringstream cmd;
    cmd << cmd_file.rdbuf();
    if (cmd.str().find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

TEST(Shutdown, SigtermDuringADownloadLeavesNoToolBehind) {
  testing::Sandbox box;
  fs::path run = box.root() / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  box.set_env("XDG_RUNTIME_DIR", run.string());

  fs::path media = box.root() / "media";
  fs::create_directories(media);
  testing::make_mp4(media / "slow-clip.mp4", {.seconds = 4, .video_kbps = 800});
  testing::LocalServer media_server;
  media_server.serve_dir(media);
  media_server.throttle("/slow-clip.mp4", 20000);
  std::string const url = media_server.url("/slow-clip.mp4");

  SpawnOptions o;
  o.argv = {(fs::path(VELLOMI_BIN_DIR) / "vellomi-serve").string()};
  o.stdin_null = true;
  o.err = SpawnOptions::Out::Inherit;
  ChildProcess engine = ChildProcess::spawn(o);
  std::string line;
  ASSERT_TRUE(engine.read_line(line));
  int port = testing::port_of_url(line);
  ASSERT_GT(port, 0) << line;

  Json request = {{"urls", Json::array({url})}, {"mode", "video"}, {"outdir", (box.home() / "out").string()}};
  auto added = testing::http_request(port, "POST", "/api/download", dump_json(request));
  ASSERT_EQ(added.status, 200) << added.body;

  // The transfer is throttled, so it is still running when a tool is seen.
  ASSERT_TRUE(testing::wait_for([&] { return !live_processes_mentioning(url).empty(); }, 60))
      << "no yt-dlp started for " << url;

  ::kill(engine.pid(), SIGTERM);
  auto code = engine.wait_for(60);
  ASSERT_TRUE(code.has_value()) << "engine did not stop";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(testing::wait_for([&] { return live_processes_mentioning(url).empty(); }, 30))
      << "a tool outlived the engine";
  bool answered = false;
  try {
    answered = testing::http_request(port, "GET", "/api/jobs").status != 0;
  } catch (std::exception const&) {
  }
  EXPECT_FALSE(answered) << "the server still answers";
}

// A yt-dlp that has gone quiet (as it does while ffmpeg merges) cannot be
// stopped by a closed pipe; only killing its process tree ends it. The
// real yt-dlp cannot be made to stall offline, so the fake tool stands in.
TEST(Shutdown, SigtermKillsAQuietToolAndItsChild) {
  testing::Sandbox box;
  fs::path run = box.root() / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  box.set_env("XDG_RUNTIME_DIR", run.string());

  fs::path bin = box.data_dir() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", bin / "yt-dlp");
  fs::path pids = box.root() / "pids.txt";
  testing::write_file(bin / "yt-dlp.script", "pidfile " + pids.string() + "\nchild\nhang\n");

  SpawnOptions o;
  o.argv = {(fs::path(VELLOMI_BIN_DIR) / "vellomi-serve").string()};
  o.stdin_null = true;
  o.err = SpawnOptions::Out::Inherit;
  ChildProcess engine = ChildProcess::spawn(o);
  std::string line;
  ASSERT_TRUE(engine.read_line(line));
  int port = testing::port_of_url(line);
  ASSERT_GT(port, 0) << line;

  Json request = {{"urls", Json::array({"https://www.youtube.com/watch?v=abcdefghijk"})}, {"mode", "video"}};
  ASSERT_EQ(testing::http_request(port, "POST", "/api/download", dump_json(request)).status, 200);

  std::vector<int> started;
  ASSERT_TRUE(testing::wait_for([&] {
    started.clear();
    std::ifstream in(pids);
    for (int pid; in >> pid;) started.push_back(pid);
    return started.size() == 2;
  }, 60)) << "the fake tool and its child did not start";

  ::kill(engine.pid(), SIGTERM);
  ASSERT_EQ(engine.wait_for(60).value_or(-1), 0);
  auto alive = [](int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) return false;
    auto close = stat.rfind(')');
    return close != std::string::npos && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
  };
  for (int pid : started) EXPECT_TRUE(testing::wait_for([&] { return !alive(pid); }, 30)) << "pid " << pid << " survived";
}

}  // namespace
}  // namespace vellomi
