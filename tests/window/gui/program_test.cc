// The whole program on a display of its own: closing its window ends the
// jobs, their processes and the server; a second start only shows the
// information box and ends with status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <optional>

#include "gui/desktop_support.h"
#include "server/server.h"
#include "core/json.h"
#include "platform/process.h"
#include "support/http_client.h"
#include "support/local_server.h"
#include "support/media.h"
#include "support/procs.h"
#include "support/sandbox.h"

namespace vellomi::testing {
namespace {

constexpr char TITLE[] = "^Vellomi v4\\.5\\.2$";

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    auto run = sandbox_.root() / "run";
    fs::create_directories(run);
    ::chmod(run.c_str(), 0700);
    // The per-user lock lives here: each test is a user of its own.
    sandbox_.set_env("XDG_RUNTIME_DIR", run.string());
    sandbox_.set_env("VELLOMI_NO_AUTOUPDATE", "1");
    ASSERT_TRUE(fs::exists(program_)) << program_;
  }

  platform::ChildProcess start(std::vector<std::string> args = {},
                               std::optional<std::vector<std::string>> env = std::nullopt) {
    platform::SpawnOptions options;
    options.argv = {program_.string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = std::move(env);
    options.out = platform::SpawnOptions::Out::Pipe;  // the first line: the page address
    options.err = platform::SpawnOptions::Out::Null;
    options.stdin_null = true;
    return platform::ChildProcess::spawn(options);
  }

  // The program's API, from the page address it prints first.
  static Api api_of(platform::ChildProcess& app) {
    std::string line;
    if (!app.read_line(line)) return {};
    return Api(parse_page_address(line));
  }

  // Only a reply from this sandbox's program counts: tests run side by side,
  // and another one's engine may take a freed port at once.
  bool server_answers(Api const& api) const {
    try {
      auto reply = api.get("/api/config");
      return reply.status == 200 && reply.body.find(sandbox_.root().string()) != std::string::npos;
    } catch (...) {
      return false;  // nothing listens any more
    }
  }

  Sandbox sandbox_;
  fs::path program_ = fs::path(VELLOMI_BIN_DIR) / "vellomi";
};

TEST_F(Program, SecondStartShowsTheBoxAndExitsZero) {
  auto first = start();
  auto main_window = wait_window(TITLE, first.pid());
  ASSERT_FALSE(main_window.empty()) << "the first instance showed no window";
  Api api = api_of(first);
  ASSERT_NE(api.port, 0);
  // The sandbox's VELLOMI_PORT=0: a port the system picks, never the product's own.
  EXPECT_TRUE(api.port < server::FIRST_PORT || api.port >= server::FIRST_PORT + server::PORT_TRIES) << api.port;

  auto second = start();
  auto box = wait_window("^Vellomi$", second.pid());
  ASSERT_FALSE(box.empty()) << "no information box";
  EXPECT_TRUE(find_windows(TITLE, second.pid()).empty());
  EXPECT_TRUE(listening_ports(second.pid()).empty()) << "the second instance serves too";
  close_window(box);
  EXPECT_EQ(second.wait_for(30), std::optional<int>(0));

  // The first instance is untouched.
  EXPECT_FALSE(first.try_wait());
  EXPECT_EQ(find_windows(TITLE, first.pid()), std::vector<std::string>{main_window});
  EXPECT_TRUE(server_answers(api));

  close_window(main_window);
  EXPECT_EQ(first.wait_for(60), std::optional<int>(0));
}

TEST_F(Program, PickerRunsBesideTheAppAndMakesNoDataFolder) {
  auto app = start();
  auto window = wait_window(TITLE, app.pid());
  ASSERT_FALSE(window.empty());

  auto folder = sandbox_.home() / "새 저장 폴더";
  fs::create_directories(folder);
  auto fresh = sandbox_.root() / "fresh-localappdata";
  fs::create_directories(fresh);
  auto result = sandbox_.root() / "answer.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("LOCALAPPDATA=", 0) != 0) env.push_back(*e);
  env.push_back("LOCALAPPDATA=" + fresh.string());
  auto picker = start({"--pick-folder", folder.string(), result.string()}, env);

  auto dialog = wait_window("^저장 폴더 선택$", picker.pid());
  ASSERT_FALSE(dialog.empty()) << "the picker was refused or showed nothing";
  run_command({"xdotool", "windowfocus", "--sync", dialog});
  run_command({"xdotool", "key", "--clearmodifiers", "Return"});
  EXPECT_EQ(picker.wait_for(60), std::optional<int>(0));
  EXPECT_EQ(read_file(result), folder.string());
  EXPECT_TRUE(fs::is_empty(fresh)) << "the picker made a data folder";

  close_window(window);
  EXPECT_EQ(app.wait_for(60), std::optional<int>(0));
}

TEST_F(Program, ClosingTheWindowEndsJobsProcessesAndServer) {
  // A real yt-dlp fetching a file that trickles in, so it is still running.
  LocalServer media;
  auto folder = sandbox_.root() / "media";
  make_mp4(folder / "slow-video.mp4", {.seconds = 4.0, .video_kbps = 400});
  media.serve_dir(folder);
  media.throttle("/slow-video.mp4", 4000);
  std::string url = media.url("/slow-video.mp4");

  auto app = start();
  auto window = wait_window(TITLE, app.pid());
  ASSERT_FALSE(window.empty());
  Api api = api_of(app);
  ASSERT_NE(api.port, 0);

  vellomi::Json request = {{"urls", {url}}, {"outdir", (sandbox_.home() / "받은 영상").string()}, {"mode", "video"}};
  auto reply = api.post("/api/download", request.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_TRUE(wait_for([&] { return !live_processes_mentioning(url).empty(); }, 60)) << "yt-dlp never started";

  close_window(window);
  EXPECT_EQ(app.wait_for(60), std::optional<int>(0));
  EXPECT_TRUE(wait_for([&] { return live_processes_mentioning(url).empty(); }, 30))
      << "a child of the job outlived the program";
  EXPECT_FALSE(server_answers(api)) << "the server still answers";
}

}  // namespace
}  // namespace vellomi::testing
