// What /api/open and /api/help say when there is nothing to open. Only paths
// that open nothing are used here: this test has no desktop of its own (the
// cases that reach one run in the window tests).
#include <gtest/gtest.h>

#include <utility>

#include "platform/shell.h"
#include "server/route_table.h"
#include "settings/folders.h"
#include "shell/desktop.h"
#include "shell/window_host.h"
#include "shell/window_routes.h"
#include "support/sandbox.h"

namespace vellomi::shell {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

class OpenRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::init_folders(sandbox_.settings().folders());
  }
  settings::ConfigFile& config() { return sandbox_.settings().config(); }
  Sandbox sandbox_;
};

TEST_F(OpenRoutes, AMissingFileOfAJobIsNotFoundAndNotMadeAFolder) {
  for (char const* name : {"사라진 영상.mp4", "자막.ko.srt", "댓글 - 댓글.txt", "댓글.XLSX", "영상.webm"}) {
    auto gone = sandbox_.home() / "받은 영상" / name;
    Json want = {{"ok", false}, {"error", OPEN_MISSING_TEXT}};
    EXPECT_EQ(route_open(config(), Json{{"path", gone.string()}}).body, want) << name;
    EXPECT_FALSE(fs::exists(gone)) << name;
    EXPECT_EQ(reveal(gone.string(), config()), Opened::missing);
  }
  EXPECT_FALSE(fs::exists(sandbox_.home() / "받은 영상"));
  EXPECT_EQ(route_open(config(), Json{{"path", "사라진.mp4"}}).status, 200);
}

TEST_F(OpenRoutes, NothingToRevealWithoutAnyPath) { EXPECT_EQ(reveal("", config()), Opened::missing); }

// Without a path the route names the download folder of the settings it was
// bound with, however many settings were made after them.
TEST_F(OpenRoutes, TheFolderShownIsTheOneOfTheRoutesOwnSettings) {
  for (char const* name : {"DISPLAY", "WAYLAND_DISPLAY", platform::OPENER_ENV}) sandbox_.set_env(name, std::nullopt);
  fs::path const own = sandbox_.home() / "내 저장 폴더";
  config().save({{"outdir", own.string()}});
  WindowHost host;
  server::RouteTable table;
  add_window_routes(table, host, sandbox_.settings());

  Sandbox later;
  later.settings().config().save({{"outdir", (later.home() / "다른 폴더").string()}});
  Json const want = {{"ok", false}, {"error", OPEN_NO_DESKTOP_TEXT + own.string()}};
  EXPECT_EQ(table.dispatch("POST", "/api/open", Json::object()).body, want);
  EXPECT_EQ(route_open(config(), Json{{"path", ""}}).body, want);
  EXPECT_FALSE(fs::exists(own));
}

TEST_F(OpenRoutes, OutputFileNames) {
  std::pair<char const*, bool> const cases[] = {
      {"a.mp4", true},  {"a.MKV", true},         {"a.ko.vtt", true},     {"a.en.srt", true},
      {"a.ass", true},  {"a - 댓글.txt", true},  {"a - 댓글.xlsx", true}, {"a.info.json", true},
      {"a.mp4.part", true}, {"받은 영상", false}, {"v1.2", false},        {"새 폴더.d", false},
      {"", false},
  };
  for (auto const& [name, want] : cases) EXPECT_EQ(is_output_file_name(name), want) << name;
}

TEST_F(OpenRoutes, AMissingHelpDocumentIsNotFound) {
  EXPECT_EQ(open_help(sandbox_.root() / "설명서.html"), Opened::missing);
  EXPECT_EQ(open_help(sandbox_.root()), Opened::missing);  // a folder is no document
}

TEST_F(OpenRoutes, FailureTextsAreKorean) {
  for (char const* text : {OPEN_MISSING_TEXT, OPEN_FAILED_TEXT, HELP_MISSING_TEXT, HELP_FAILED_TEXT}) {
    std::string s(text);
    EXPECT_FALSE(s.empty());
    EXPECT_NE(s.find("니다."), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace vellomi::shell
