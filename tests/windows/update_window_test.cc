// The Win32 update window and the update run through it, with stand-ins for
// the update module (window/update_window_stand_ins.h). Needs a desktop (Wine
// on an X display); without one every test skips itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "platform/dialogs.h"
#include "platform/update_window.h"
#include "shell/update_gate.h"
#include "support/sandbox.h"
#include "window/update_window_stand_ins.h"

namespace vellomi::testing {
namespace {

using platform::StatusTone;
using platform::UpdateWindowView;
using Lines = std::vector<std::string>;

constexpr char PROCEEDING[] = "자동 진행 — v4.5.2 → v4.6.0";

std::string joined(Lines const& lines) {
  std::string out;
  for (auto const& l : lines) out += l + "\n";
  return out;
}

// Returns the last snapshot polled, even when the wait ran out before `wanted` accepted one. A
// filled result therefore proves just that a window was open, and callers still have to check its
// fields. It is empty if no window was open at the last poll.
std::optional<UpdateWindowView> wait_view(std::function<bool(UpdateWindowView const&)> wanted) {
  std::optional<UpdateWindowView> seen;
  wait_for([&] {
    seen = platform::update_window_view();
    return seen && wanted(*seen);
  });
  return seen;
}

class UpdateWindowWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine without an X display still answers ui_available(), but no
    // top-level window can be made there.
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (probe) ::DestroyWindow(probe);
    if (!probe || !platform::ui_available()) GTEST_SKIP() << "no desktop to show windows on";
  }
};

TEST_F(UpdateWindowWin32, SizeAndPlaceAndSkip) {
  UpdateStandIns s;
  s.download_body = UpdateStandIns::stalls_at_quarter;
  std::optional<UpdateWindowView> view;
  // run_gate holds this thread while the window is up, so a second thread has to watch and press.
  // `view` is read after the join, which keeps the two threads from touching it at once.
  std::thread driver([&] {
    view = wait_view([](auto const& v) { return v.status == "받는 중… 25%  (5.5 MB)"; });
    // Pressed even if the 25% status was not seen, so the gate is not left waiting on a stalled
    // download.
    platform::press_update_window_button();
  });
  EXPECT_FALSE(shell::run_gate(true, s.updater()));
  driver.join();
  ASSERT_TRUE(view) << joined(s.log());
  EXPECT_EQ(view->title, "Vellomi — 업데이트");
  EXPECT_EQ(view->version_line, "v4.5.2 → v4.6.0");
  EXPECT_EQ(view->width, 560);
  EXPECT_EQ(view->height, 258);
  EXPECT_FALSE(view->resizable);
  EXPECT_EQ(view->fraction, 0.25);
  EXPECT_FALSE(platform::update_window_view());
  EXPECT_EQ(s.log(), (Lines{PROCEEDING, "사용자가 이번 실행의 자동 업데이트를 건너뜀"}));
  // A skip is logged as a download failure but leaves no attempt behind, unlike the failed
  // download in the next test, which records "4.6.0".
  EXPECT_TRUE(s.attempts().empty());
  EXPECT_EQ(s.download_failures(), Lines{"사용자 취소"});
}

TEST_F(UpdateWindowWin32, FailureClosesByItself) {
  UpdateStandIns s;
  s.download_body = UpdateStandIns::fails;
  std::optional<UpdateWindowView> view;
  // This driver looks and presses nothing, so run_gate coming back shows that the window closed
  // without the user.
  std::thread driver([&] { view = wait_view([](auto const& v) { return v.tone == StatusTone::bad; }); });
  EXPECT_FALSE(shell::run_gate(true, s.updater()));
  driver.join();
  ASSERT_TRUE(view) << joined(s.log());
  EXPECT_EQ(view->status, "업데이트를 받지 못했습니다 — 평소대로 사용하시면 됩니다.");
  EXPECT_EQ(s.attempts(), Lines{"4.6.0"});
}

TEST_F(UpdateWindowWin32, InstallingIgnoresTheButton) {
  UpdateStandIns s;
  std::optional<UpdateWindowView> during;
  s.during_handoff = [&] {
    // The snapshot is taken before the two presses, so it shows the installing state undisturbed.
    // Had either press counted as a skip, a second line would follow PROCEEDING in the log.
    during = platform::update_window_view();
    platform::press_update_window_button();
    platform::press_update_window_close_box();
  };
  EXPECT_FALSE(shell::run_gate(true, s.updater()));
  ASSERT_TRUE(during) << joined(s.log());
  EXPECT_EQ(during->status, "설치 중… 잠시 후 새 버전이 자동으로 열립니다.");
  EXPECT_EQ(during->tone, StatusTone::strong);
  EXPECT_EQ(s.log(), Lines{PROCEEDING});
  // The exit arrives as a recorded call, so the test process lives on and run_gate can still
  // return false after a successful handoff.
  EXPECT_EQ(s.calls().back(), "exit 0");
}

}  // namespace
}  // namespace vellomi::testing
