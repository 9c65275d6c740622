// Revealing files, opening folders and the help document, and browser mode,
// against a fake default handler (mimeapps.list; local files reach it as
// paths) and a fake file manager on the test's own session bus.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "gui/desktop_support.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings/folders.h"
#include "shell/desktop.h"
#include "shell/window_host.h"
#include "shell/window_routes.h"
#include "support/sandbox.h"

namespace vellomi::shell {
namespace {

using namespace vellomi::testing;

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::init_folders(sandbox_.settings().folders());
    desktop_.clear();
    // Files are shown only from a download folder: the configured one here.
    video_ = fs::path(config().load()["outdir"].get<std::string>()) / "영상" / "비디오 1.mp4";
    write_file(video_, "not really a video");
  }
  void TearDown() override { desktop_.clear(); }

  settings::ConfigFile& config() { return sandbox_.settings().config(); }

  // Opens a marker folder and waits for it: whatever else is in the log by
  // then was opened before, so an empty remainder means "opened nothing".
  std::vector<std::string> opened_besides_marker() {
    auto marker = sandbox_.root() / "marker";
    fs::create_directories(marker);
    reveal(marker.string(), config());
    auto uri = marker.string();
    std::vector<std::string> lines;
    EXPECT_TRUE(wait_for([&] {
      lines = desktop_.opened();
      return std::find(lines.begin(), lines.end(), uri) != lines.end();
    }));
    lines.erase(std::remove(lines.begin(), lines.end(), uri), lines.end());
    return lines;
  }

  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  Sandbox sandbox_;
  FakeDesktop const& desktop_ = FakeDesktop::instance();
  fs::path video_;
};

TEST_F(Desktop, FileIsShownSelectedByTheFileManager) {
  FakeFileManager file_manager;
  reveal(video_.string(), config());
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{file_uri(video_)});
  EXPECT_TRUE(opened_besides_marker().empty());
}

TEST_F(Desktop, WithoutFileManagerTheFilesFolderOpens) {
  reveal(video_.string(), config());
  EXPECT_EQ(desktop_.wait_opened(1), std::vector<std::string>{video_.parent_path().string()});
}

TEST_F(Desktop, AFileOutsideTheDownloadFoldersIsNeverShown) {
  FakeFileManager file_manager;
  auto outside = sandbox_.home() / "다른 곳" / "비디오 2.mp4";
  write_file(outside, "not really a video");
  EXPECT_EQ(reveal(outside.string(), config()), Opened::refused);
  EXPECT_EQ(route_open(config(), Json{{"path", outside.string()}}).body["error"], OPEN_REFUSED_TEXT);
  // The same file is shown once its folder is one the jobs wrote to.
  EXPECT_EQ(reveal(outside.string(), {outside.parent_path()}), Opened::yes);
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{file_uri(outside)});
  EXPECT_TRUE(opened_besides_marker().empty());
}

TEST_F(Desktop, FoldersOpenAndMissingOnesAreCreatedFirst) {
  auto existing = sandbox_.home() / "받은 영상";
  auto missing = sandbox_.home() / "새 폴더" / "아래";
  fs::create_directories(existing);
  reveal(existing.string(), config());
  reveal(missing.string(), config());
  EXPECT_TRUE(fs::is_directory(missing));
  EXPECT_EQ(sorted(desktop_.wait_opened(2)), sorted({existing.string(), missing.string()}));
}

TEST_F(Desktop, OpenRouteFallsBackToTheConfiguredFolder) {
  auto outdir = fs::path(config().load()["outdir"].get<std::string>());
  fs::remove_all(outdir);  // as before the first download
  EXPECT_EQ(route_open(config(), Json::object()).body, Json::parse(R"({"ok": true})"));
  EXPECT_EQ(route_open(config(), Json{{"path", ""}}).body, Json::parse(R"({"ok": true})"));
  EXPECT_TRUE(fs::is_directory(outdir));
  EXPECT_EQ(desktop_.wait_opened(2), (std::vector<std::string>{outdir.string(), outdir.string()}));
}

TEST_F(Desktop, HelpOpensTheShippedDocumentOrNothing) {
  auto const& folders = sandbox_.settings().folders();
  ASSERT_TRUE(fs::is_regular_file(help_path(folders))) << help_path(folders);
  EXPECT_EQ(route_help(folders, Json::object()).body, Json::parse(R"({"ok": true})"));
  // A build tree links the document: the file it leads to is what opens.
  EXPECT_EQ(desktop_.wait_opened(1), std::vector<std::string>{fs::canonical(help_path(folders)).string()});
  desktop_.clear();
  open_help(sandbox_.root() / "설명서.html");
  EXPECT_TRUE(opened_besides_marker().empty());
}

class BrowserMode : public Desktop {
 protected:
  // Runs the fallback on this (the UI) thread while `driver` looks at it.
  void run(std::string const& url, std::function<void(std::string const& id)> driver) {
    std::thread drive([&] {
      auto id = wait_window("^Vellomi v4\\.5\\.2$", ::getpid());
      EXPECT_FALSE(id.empty()) << "no small window";
      if (!id.empty()) driver(id);
    });
    run_fallback(url);
    drive.join();
  }
};

TEST_F(BrowserMode, OpensTheBrowserAndEndsWithTheButton) {
  std::string const token(64, 'a');
  std::string url = "http://127.0.0.1:8777/#t=" + token;
  fs::path page;
  run(url, [&](std::string const& id) {
    // The browser gets a private redirect page; no command line holds the token.
    // Checked in a function of its own, so a failure still ends the window below.
    [&] {
      auto opened = desktop_.wait_opened(1);
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].find(token), std::string::npos) << opened[0];
      page = opened[0];
      if (opened[0].rfind("file://", 0) == 0) {
        gchar* name = g_filename_from_uri(opened[0].c_str(), nullptr, nullptr);
        ASSERT_NE(name, nullptr);
        page = name;
        g_free(name);
      }
      struct stat file_info {}, folder_info {};
      ASSERT_EQ(::stat(page.c_str(), &file_info), 0) << page;
      ASSERT_EQ(::stat(page.parent_path().c_str(), &folder_info), 0);
      EXPECT_EQ(file_info.st_mode & 0777, 0600u);
      EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
      EXPECT_NE(read_file(page).find("location.replace(\"" + url + "\")"), std::string::npos);
    }();
    auto g = window_geometry(id);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 380);
    EXPECT_EQ(g->height, 150);
    // The toolkit's dark variant: a dark grey window background (the bare
    // screen is black, the light variant near white).
    auto dark = [](int v) { return v >= 0x20 && v < 0x60; };
    EXPECT_TRUE(wait_for([&] {
      auto p = screen_pixel(g->x + 3, g->y + 3);
      return p && dark(p->r) && dark(p->g) && dark(p->b);
    }));
    // "끝내기" sits centred 14 pixels above the bottom edge.
    run_command({"xdotool", "mousemove", "--sync", std::to_string(g->x + g->width / 2),
                 std::to_string(g->y + g->height - 14 - 12), "click", "1"});
  });
  EXPECT_TRUE(find_windows("^Vellomi v4\\.5\\.2$", ::getpid()).empty());
  EXPECT_FALSE(page.empty() || fs::exists(page.parent_path())) << "the redirect page outlived the program";
}

TEST_F(BrowserMode, EndsWhenTheWindowIsClosed) {
  run("http://127.0.0.1:8778/", [&](std::string const& id) { close_window(id); });
  EXPECT_TRUE(find_windows("^Vellomi v4\\.5\\.2$", ::getpid()).empty());
}

}  // namespace
}  // namespace vellomi::shell
