// The real picker: a second process of the program showing the folder or
// the file dialog, driven with xdotool as a person would.
#include <gtest/gtest.h>

#include <future>

#include "gui/desktop_support.h"
#include "pick_fixture.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "shell/pick_folder.h"
#include "shell/window_routes.h"

namespace vellomi::shell {
namespace {

using namespace vellomi::testing;

class Picker : public PickTest {
 protected:
  void SetUp() override {
    PickTest::SetUp();
    ASSERT_TRUE(fs::exists(program_)) << program_;
  }

  // Runs a choice starting in `initial`, presses `key` in the dialog.
  std::string choose(std::string const& initial, char const* key) {
    auto answer = std::async(std::launch::async, [&] { return pick_folder(data_dir(), initial, {program_, 120}); });
    press_in_dialog(key);
    return answer.get();
  }

  static void press_in_dialog(char const* key, char const* title = "^저장 폴더 선택$") {
    auto id = wait_window(title);
    EXPECT_FALSE(id.empty()) << "no dialog " << title;
    // Focus is needed for the key to reach the dialog; the display is ours alone.
    run_command({"xdotool", "windowfocus", "--sync", id});
    run_command({"xdotool", "key", "--clearmodifiers", key});
  }

  fs::path program_ = fs::path(VELLOMI_BIN_DIR) / "vellomi";
};

TEST_F(Picker, AcceptingGivesTheKoreanFolderIntact) {
  auto folder = sandbox_.home() / "저장 폴더" / "영상 모음";
  fs::create_directories(folder);
  EXPECT_EQ(choose(folder.string(), "Return"), folder.string());
  EXPECT_TRUE(leftovers().empty());
}

// Through the route the picker is this program itself (see main.cc).
TEST_F(Picker, RouteStartsInTheConfiguredFolder) {
  auto& settings = sandbox_.settings();
  auto outdir = fs::path(settings.config().load()["outdir"].get<std::string>());
  fs::create_directories(outdir);
  auto reply = std::async(std::launch::async, [&] { return route_pick(settings, Json::object()); });
  press_in_dialog("Return");
  EXPECT_EQ(reply.get().body, (Json{{"ok", true}, {"path", outdir.string()}}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Picker, CancellingGivesEmptyPath) {
  auto folder = sandbox_.home() / "다운로드";
  fs::create_directories(folder);
  auto reply = std::async(std::launch::async, [&] { return route_pick(sandbox_.settings(), Json{{"initial", folder.string()}}); });
  press_in_dialog("Escape");
  EXPECT_EQ(reply.get().body, Json::parse(R"({"ok": true, "path": ""})"));
  EXPECT_TRUE(leftovers().empty());
}

constexpr char FILE_DIALOG[] = "^쿠키 파일 선택$";

TEST_F(Picker, FileDialogGivesTheKoreanFileShownInIt) {
  auto jar = sandbox_.home() / "쿠키 모음" / "내 쿠키.txt";
  fs::create_directories(jar.parent_path());
  testing::write_file(jar, "# Netscape HTTP Cookie File\n");
  testing::write_file(jar.parent_path() / "다른 파일.txt", "x\n");
  auto answer = std::async(std::launch::async, [&] { return pick_file(data_dir(), jar.string(), {program_, 120}); });
  press_in_dialog("Return", FILE_DIALOG);
  EXPECT_EQ(answer.get(), jar.string());
  EXPECT_TRUE(leftovers().empty());
}

// The window program's route: the same dialog, "" when cancelled.
TEST_F(Picker, FileRouteCancelledGivesEmptyPath) {
  auto jar = sandbox_.home() / "cookies.txt";
  testing::write_file(jar, "# Netscape HTTP Cookie File\n");
  auto reply = std::async(std::launch::async, [&] { return route_pick_file(sandbox_.settings().folders(), Json{{"initial", jar.string()}}); });
  press_in_dialog("Escape", FILE_DIALOG);
  EXPECT_EQ(reply.get().body, Json::parse(R"({"ok": true, "path": ""})"));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace vellomi::shell
