// The whole program tells the desktop when its work ends while its window
// is in the background, and stays quiet while the window has the focus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "core/json.h"
#include "gui/desktop_support.h"
#include "gui/fake_notifications.h"
#include "jobs/manager.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "shell/job_notices.h"
#include "support/http_client.h"
#include "support/local_server.h"
#include "support/sandbox.h"
// Last: its macros (Status, None…) would clash with the names above.
#include <X11/Xlib.h>

namespace vellomi::testing {
namespace {

using Shown = std::vector<std::pair<std::string, std::string>>;

class ProgramNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    // A runtime folder of the test's own, which the XDG rules want closed to other users. It is
    // set here, before the test body starts the program.
    auto run = sandbox_.root() / "run";
    fs::create_directories(run);
    ::chmod(run.c_str(), 0700);
    sandbox_.set_env("XDG_RUNTIME_DIR", run.string());
    sandbox_.set_env("VELLOMI_NO_AUTOUPDATE", "1");
  }

  // Starts a download that must fail, since the media server answers 404, and waits up to 120
  // seconds for its error state. Returns the job as listed, or null if it never got there, so
  // callers check for null before using it.
  Json run_failing_job(Api const& api, std::string const& path) {
    media_.force_status(path, 404);
    Json request = {{"urls", {media_.url(path)}}, {"outdir", (sandbox_.home() / "받은 영상").string()},
                    {"mode", "video"}};
    EXPECT_EQ(api.post("/api/download", request.dump()).status, 200);
    Json job;
    wait_for(
        [&] {
          // Matched by address as well as state, because an earlier failed job may still be
          // listed. Each call therefore needs a path of its own.
          Json list = Json::parse(api.get("/api/jobs").body);
          for (auto const& j : list["jobs"])
            if (j["url"] == media_.url(path) && j["state"] == "error") job = j;
          return !job.is_null();
        },
        120);
    EXPECT_FALSE(job.is_null()) << api.get("/api/jobs").body;
    return job;
  }

  Sandbox sandbox_;
  LocalServer media_;
};

TEST_F(ProgramNotices, InTheBackgroundOnlyAndNeverWhileLookedAt) {
  FakeNotifications service;
  ASSERT_TRUE(service.ready());
  platform::SpawnOptions options;
  options.argv = {(fs::path(VELLOMI_BIN_DIR) / "vellomi").string()};
  // Piped because the program's first output line carries the page address that the Api client is
  // built from below.
  options.out = platform::SpawnOptions::Out::Pipe;
  options.err = platform::SpawnOptions::Out::Null;
  options.stdin_null = true;
  auto app = platform::ChildProcess::spawn(options);
  auto window = wait_window("^Vellomi v4\\.5\\.2$", app.pid());
  ASSERT_FALSE(window.empty());
  std::string line;
  ASSERT_TRUE(app.read_line(line));
  Api api(parse_page_address(line));

  // Another window has the focus: the program's is in the background.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(display, other);
  // Xlib buffers requests. The window must exist and be mapped on the server before xdotool, a
  // separate client, can focus it by id.
  XSync(display, False);
  run_command({"xdotool", "windowfocus", "--sync", std::to_string(other)});

  Json first = run_failing_job(api, "/gone-1.mp4");
  ASSERT_FALSE(first.is_null());
  auto shown = service.wait_shown(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "다운로드 실패");
  EXPECT_EQ(shown[0].second, first["title"].get<std::string>());

  // The focus has to be back before the second job starts, so that the job ends with the window in
  // front.
  run_command({"xdotool", "windowfocus", "--sync", window});
  ASSERT_FALSE(run_failing_job(api, "/gone-2.mp4").is_null());
  auto marker = platform::desktop_notifier("kr.vellomi.NoticeMarker");
  // Sent after the second job has ended. A notice for that job arriving ahead of it would take
  // second place in the list and fail the comparison below.
  ASSERT_TRUE(marker->notify("표시", ""));
  shown = service.wait_shown(2);
  EXPECT_EQ(shown, (Shown{{"다운로드 실패", first["title"].get<std::string>()}, {"표시", ""}}));

  // Closing the window must end the whole program, with exit status 0 and within 60 seconds.
  close_window(window);
  EXPECT_EQ(app.wait_for(60), std::optional<int>(0));
  XDestroyWindow(display, other);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vellomi::testing
