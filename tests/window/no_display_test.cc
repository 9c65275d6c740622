// Without a display: the window host says so and the caller falls back; the
// picker answers "" and the information box goes to standard error.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/errors.h"
#include "platform/dialogs.h"
#include "settings/folders.h"
#include "shell/window_host.h"
#include "support/sandbox.h"

namespace vellomi::shell {
namespace {

namespace fs = std::filesystem;

// Checks that the window host, the information box, the fallback window and the picker each give a
// definite answer when there is no screen to draw on. The fixture takes both display variables
// away before a test body runs, and its sandbox supplies the folders and files used. The window
// calls report failure to their caller, while the picker finishes normally with an empty result.
// The last test composes text only and needs no fixture.
class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs in a process of its own, so the toolkit starts here first.
    sandbox_.set_env("DISPLAY", std::nullopt);
    // A toolkit can also reach a screen through Wayland, so clearing DISPLAY alone could still let
    // a window open on a developer's desktop.
    sandbox_.set_env("WAYLAND_DISPLAY", std::nullopt);
  }
  testing::Sandbox sandbox_;
};

TEST_F(NoDisplay, MainWindowReportsFailureWithoutClosedEvent) {
  bool closed = false;
  WindowHost host;
  EXPECT_FALSE(run_main_window(host, sandbox_.settings().folders().data_dir, "http://127.0.0.1:1/", [&] { closed = true; }));
  EXPECT_FALSE(closed);
  EXPECT_EQ(host.current_window(), nullptr);
  // The host still holds no window after the failed run, so resizing has to answer with an error
  // entry.
  EXPECT_EQ(fit_window(host, 10, 10)["error"], "창이 없습니다(브라우저 모드).");
}

TEST_F(NoDisplay, InfoBoxGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  platform::show_info_box("Vellomi", "Vellomi이(가) 이미 실행 중입니다.\n열려 있는 창을 사용해 주세요.");
  // The title is left out of the output, and a newline is added after the text.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vellomi이(가) 이미 실행 중입니다.\n열려 있는 창을 사용해 주세요.\n");
}

TEST_F(NoDisplay, FallbackWindowFailsLoudly) {
  EXPECT_THROW(fallback_window("Vellomi", "http://127.0.0.1:8777/", window_title()), RuntimeError);
}

TEST_F(NoDisplay, PickerWritesEmptyAnswerAndCreatesNoDataFolder) {
  struct Mode {
    char const* arg;
    int (*run)(int, char**);
  } const modes[] = {{"--pick-folder", pick_folder_subcommand}, {"--pick-file", pick_file_subcommand}};
  for (auto const& mode : modes) {
    auto result = sandbox_.root() / "answer.txt";
    // A picker that wrote nothing would leave this text behind, so the empty file below proves it
    // was overwritten.
    testing::write_file(result, "old content");
    std::string arg0 = "vellomi", arg1 = mode.arg, arg2 = "/tmp", arg3 = result.string();
    // Laid out as main receives it: four writable strings, then a null that the count of 4 leaves
    // out.
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
    // Having no display counts as making no choice, so the exit code is still 0.
    EXPECT_EQ(mode.run(4, argv), 0) << mode.arg;
    EXPECT_EQ(testing::read_file(result), "") << mode.arg;
    EXPECT_FALSE(fs::exists(sandbox_.data_dir())) << mode.arg;
  }
}

TEST(FallbackText, NamesTheAddress) {
  EXPECT_EQ(fallback_text("Vellomi", "http://127.0.0.1:8778/"),
            "Vellomi 화면을 웹브라우저로 열었습니다.\n주소: http://127.0.0.1:8778/\n\n"
            "이 창을 닫으면 프로그램이 종료됩니다.");
  EXPECT_EQ(window_title(), "Vellomi v4.5.2");
}

}  // namespace
}  // namespace vellomi::shell
