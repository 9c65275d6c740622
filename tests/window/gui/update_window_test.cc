// The update progress window on the test's own X server: its size, place,
// texts and colours, and the start-up update run driven through it with
// stand-ins for the update module (window/update_window_stand_ins.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "gui/desktop_support.h"
#include "platform/update_window.h"
#include "shell/update_gate.h"
#include "support/sandbox.h"
#include "window/update_window_stand_ins.h"

namespace vellomi::testing {
namespace {

using platform::StatusTone;
using platform::UpdateWindowView;
using Lines = std::vector<std::string>;

// Anchored at both ends, so the whole title has to match. The searches that use it also pass this
// process's own pid, which keeps the windows of other processes out.
constexpr char TITLE_PATTERN[] = "^Vellomi — 업데이트$";
constexpr char PROCEEDING[] = "자동 진행 — v4.5.2 → v4.6.0";

// Polls the open window until `wanted` holds for what it shows.
std::optional<UpdateWindowView> wait_view(std::function<bool(UpdateWindowView const&)> wanted) {
  // Holds the latest snapshot, not necessarily a matching one. If the wait runs out while the
  // window is still open, the caller gets a view for which `wanted` was false, so callers check
  // the fields again. It is empty when the last poll found no window.
  std::optional<UpdateWindowView> seen;
  wait_for([&] {
    seen = platform::update_window_view();
    return seen && wanted(*seen);
  });
  return seen;
}

// One column of screen pixels, top to bottom, from a single screenshot.
std::vector<Rgb> screen_column(int x, int y, int height) {
  // The crop is one pixel wide: x 130, y 50 and height 258 give "1x258+130+50". A depth of 8 asks
  // for one byte per colour sample, which the reading loop below relies on.
  auto r = run_command({"import", "-window", "root", "-crop",
                        "1x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y), "+repage",
                        "-depth", "8", "ppm:-"});
  std::istringstream in(r.out);
  std::string magic;
  int w = 0, h = 0, max = 0;
  std::vector<Rgb> column;
  // A failed screenshot or an unexpected header gives an empty column, which the caller notices by
  // its size or by a colour that is not found.
  if (!(in >> magic >> w >> h >> max) || magic != "P6" || w != 1 || max != 255) return column;
  // A single whitespace byte separates the header from the samples, and >> leaves it unread.
  // Without this call every triple would be shifted by one byte.
  in.get();
  char rgb[3];
  while (in.read(rgb, 3))
    column.push_back({static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
                      static_cast<unsigned char>(rgb[2])});
  return column;
}

// The match is exact, with no tolerance. An empty column holds no colour, so a false result means
// something only once the column is known to have been captured.
bool has(std::vector<Rgb> const& column, Rgb colour) {
  for (auto const& p : column)
    if (p.r == colour.r && p.g == colour.g && p.b == colour.b) return true;
  return false;
}

constexpr Rgb BG{0x04, 0x06, 0x0A};
constexpr Rgb FILL{0x25, 0x63, 0xEB};
constexpr Rgb HAIR{0xA9, 0xB7, 0xCC};

TEST(UpdateWindow, SizePlaceTextsAndColours) {
  // The fields are positional: title, heading, version line, reopen note, status, button and icon.
  // The status given here is replaced by the first tick.
  platform::UpdateWindowSpec spec{"Vellomi — 업데이트", "새 버전으로 업데이트하고 있습니다", "v4.5.2 → v4.6.0",
                                  "   끝나면 자동으로 다시 열립니다.", "받는 중… 0%", "건너뛰고 지금 시작", {}};
  int skips = 0;
  platform::UpdateWindowHandlers handlers;
  // Each tick sets the same values, so it does not matter which one the driver catches. 0.25 is
  // exact in binary, so the driver can compare it with ==.
  handlers.on_tick = [](platform::UpdateWindowControl& w) {
    w.set_fraction(0.25);
    w.set_status("받는 중… 25%  (5.5 MB)", StatusTone::normal);
  };
  handlers.on_skip = [&](platform::UpdateWindowControl& w) {
    ++skips;
    // This is what lets run_update_window return. Without it the test would never reach the join.
    w.close_after(0);
  };
  std::optional<UpdateWindowView> view;
  std::optional<Geometry> frame;
  std::vector<Rgb> left, right;
  // run_update_window holds the calling thread until the window closes, so a second thread has to
  // look at the window. The view, frame and columns it fills are read only after the join.
  std::thread driver([&] {
    view = wait_view([](auto const& v) { return v.fraction == 0.25; });
    std::string const id = wait_window(TITLE_PATTERN, ::getpid());
    if (!id.empty()) {
      frame = window_geometry(id);
      if (frame) {
        // Inside the quarter the bar has reached, and past it.
        left = screen_column(frame->x + 30, frame->y, frame->height);
        right = screen_column(frame->x + frame->width - 30, frame->y, frame->height);
      }
      close_window(id);  // the close box, as a window manager sends it
    } else {
      // With no window found on the screen there is nothing to send a close to, so the button ends
      // the run instead. Both ways lead to on_skip, so the test fails on its checks rather than
      // hanging.
      platform::press_update_window_button();
    }
  });
  platform::run_update_window(spec, handlers);
  driver.join();

  EXPECT_EQ(skips, 1);
  EXPECT_FALSE(platform::update_window_view());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->title, "Vellomi — 업데이트");
  EXPECT_EQ(view->heading, "새 버전으로 업데이트하고 있습니다");
  EXPECT_EQ(view->version_line, "v4.5.2 → v4.6.0");
  EXPECT_EQ(view->reopen_note, "   끝나면 자동으로 다시 열립니다.");
  EXPECT_EQ(view->status, "받는 중… 25%  (5.5 MB)");
  EXPECT_EQ(view->button, "건너뛰고 지금 시작");
  EXPECT_TRUE(view->ticking);
  EXPECT_FALSE(view->resizable);
  EXPECT_EQ(view->width, 560);
  EXPECT_EQ(view->height, 258);

  Geometry const screen = screen_geometry();
  // The expected place is computed for the real screen size, then compared with where the X server
  // reports the window.
  auto const at = platform::update_window_place(screen.width, screen.height);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 560);
  EXPECT_EQ(frame->height, 258);
  EXPECT_EQ(frame->x, at.x);
  EXPECT_EQ(frame->y, at.y);
  ASSERT_EQ(left.size(), 258u);
  EXPECT_TRUE(has(left, BG));
  EXPECT_TRUE(has(left, HAIR));
  EXPECT_TRUE(has(left, FILL));
  // Finding this colour also proves that the right column was captured, so the missing FILL below
  // cannot come from an empty screenshot.
  EXPECT_TRUE(has(right, HAIR));
  EXPECT_FALSE(has(right, FILL));
}

// Shows a window with the icon file and closes it once it is up.
std::optional<UpdateWindowView> shown_with_icon(fs::path const& icon) {
  platform::UpdateWindowSpec spec{"Vellomi — 업데이트", "", "", "", "", "건너뛰고 지금 시작", icon};
  platform::UpdateWindowHandlers handlers;
  handlers.on_skip = [](platform::UpdateWindowControl& w) { w.close_after(0); };
  std::optional<UpdateWindowView> view;
  std::thread driver([&] {
    // Any snapshot will do, so the button is pressed as soon as the window can be seen at all.
    view = wait_view([](auto const&) { return true; });
    platform::press_update_window_button();
  });
  platform::run_update_window(spec, handlers);
  driver.join();
  return view;
}

TEST(UpdateWindow, IconFromTheFileElseTheDefault) {
  Sandbox sandbox;
  fs::path const good = sandbox.tmp() / "icon.ico";
  fs::path const bad = sandbox.tmp() / "broken.ico";
  fs::create_directories(sandbox.tmp());
  ASSERT_EQ(run_command({"convert", "-size", "32x32", "xc:#2563EB", good.string()}).code, 0);
  write_file(bad, "not an icon");
  auto with_icon = shown_with_icon(good);
  ASSERT_TRUE(with_icon);
  EXPECT_TRUE(with_icon->own_icon);
  // Three ways to have no usable icon: a file that is not an image, a path with no file, and an
  // empty path. Each must still open a window.
  for (fs::path const& other : {bad, sandbox.tmp() / "missing.ico", fs::path()}) {
    auto plain = shown_with_icon(other);
    ASSERT_TRUE(plain) << other;
    EXPECT_FALSE(plain->own_icon) << other;
  }
}

TEST(UpdateWindow, NoTickAfterStopAndAFailingHandlerEndsTheWindow) {
  platform::UpdateWindowSpec spec{"Vellomi — 업데이트", "", "", "", "", "건너뛰고 지금 시작", {}};
  int ticks = 0;
  platform::UpdateWindowHandlers handlers;
  handlers.on_tick = [&](platform::UpdateWindowControl& w) {
    if (++ticks == 2) {
      // Ticking stops before the status changes, so a snapshot that shows the new status already
      // reports ticking as false.
      w.stop_ticking();
      w.set_status("멈춤", StatusTone::bad);
    }
  };
  // Nothing closes the window here. The exception alone has to end run_update_window and come out
  // of it on the calling thread.
  handlers.on_skip = [](platform::UpdateWindowControl&) { throw std::runtime_error("처리 실패"); };
  std::optional<UpdateWindowView> view;
  std::thread driver([&] {
    view = wait_view([](auto const& v) { return v.status == "멈춤"; });
    platform::press_update_window_button();
  });
  try {
    platform::run_update_window(spec, handlers);
    // A non-fatal failure on purpose: FAIL() would return from the test with the driver still
    // joinable, and destroying such a thread terminates the process.
    ADD_FAILURE() << "the handler's failure did not reach the caller";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "처리 실패");
  }
  driver.join();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->tone, StatusTone::bad);
  EXPECT_FALSE(view->ticking);
  EXPECT_EQ(ticks, 2);
}

TEST(UpdateGate, DownloadShowsItsProgressAndSkipRecordsNoAttempt) {
  UpdateStandIns s;
  s.download_body = UpdateStandIns::stalls_at_quarter;
  std::optional<UpdateWindowView> view;
  std::thread driver([&] {
    view = wait_view([](auto const& v) { return v.status == "받는 중… 25%  (5.5 MB)"; });
    platform::press_update_window_button();
  });
  EXPECT_FALSE(shell::run_gate(true, s.updater()));
  driver.join();

  ASSERT_TRUE(view);
  EXPECT_EQ(view->title, "Vellomi — 업데이트");
  EXPECT_EQ(view->version_line, "v4.5.2 → v4.6.0");
  EXPECT_EQ(view->reopen_note, "   끝나면 자동으로 다시 열립니다.");
  EXPECT_EQ(view->fraction, 0.25);
  EXPECT_EQ(view->tone, StatusTone::normal);
  EXPECT_FALSE(platform::update_window_view());  // closed at once
  EXPECT_EQ(s.log(), (Lines{PROCEEDING, "사용자가 이번 실행의 자동 업데이트를 건너뜀"}));
  // A skip leaves no attempt behind, whereas a failed download or hand-off records the version.
  EXPECT_TRUE(s.attempts().empty());
  // The worker was stopped through its progress callback and joined.
  EXPECT_EQ(s.download_failures(), Lines{"사용자 취소"});
  EXPECT_TRUE(s.called("download https://updates.invalid/setup.exe setup-4.6.0.exe ab deadline"));
  EXPECT_FALSE(s.called("handoff"));
}

TEST(UpdateGate, CloseBoxSkipsAndNoSizeLeavesTheBarEmpty) {
  UpdateStandIns s;
  s.download_body = UpdateStandIns::stalls_without_size;
  std::optional<UpdateWindowView> view;
  std::thread driver([&] {
    // With no total size there is no percentage to work out: the status stays at 0% although 3.0
    // MB have arrived, and the fraction stays 0.0.
    view = wait_view([](auto const& v) { return v.status == "받는 중… 0%  (3.0 MB)"; });
    std::string const id = wait_window(TITLE_PATTERN, ::getpid());
    if (!id.empty())
      close_window(id);
    else
      platform::press_update_window_close_box();
  });
  EXPECT_FALSE(shell::run_gate(true, s.updater()));
  driver.join();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->fraction, 0.0);
  EXPECT_EQ(s.log(), (Lines{PROCEEDING, "사용자가 이번 실행의 자동 업데이트를 건너뜀"}));
  EXPECT_TRUE(s.attempts().empty());
}

TEST(UpdateGate, FailedDownloadShowsOneSentenceAndClosesAfterTheWait) {
  UpdateStandIns s;
  // The spaces around the version are deliberate. The version line and the recorded attempt below
  // must both show it trimmed.
  s.reply["latest_version"] = " 4.6.0 ";
  s.download_body = UpdateStandIns::fails;
  std::optional<UpdateWindowView> view;
  // This driver only watches and presses nothing, so the window has to close by itself.
  std::thread driver([&] {
    view = wait_view([](auto const& v) { return v.tone == StatusTone::bad; });
  });
  auto const started = std::chrono::steady_clock::now();
  EXPECT_FALSE(shell::run_gate(true, s.updater()));
  auto const took = std::chrono::steady_clock::now() - started;
  driver.join();

  ASSERT_TRUE(view);
  // The window shows a general sentence, while the actual cause appears in the log line checked
  // below.
  EXPECT_EQ(view->status, "업데이트를 받지 못했습니다 — 평소대로 사용하시면 됩니다.");
  EXPECT_EQ(view->version_line, "v4.5.2 → v4.6.0");
  EXPECT_FALSE(view->ticking);
  // The first tick, then the failure stays 1.5 seconds: never sooner.
  EXPECT_GE(took, std::chrono::milliseconds(1500 + 150));
  EXPECT_EQ(s.log(), (Lines{PROCEEDING, "내려받기·검증 실패: 내려받은 파일의 해시가 맞지 않습니다"}));
  EXPECT_EQ(s.attempts(), Lines{"4.6.0"});
  EXPECT_FALSE(s.called("handoff"));
}

TEST(UpdateGate, InstallingIgnoresTheButtonAndSuccessEndsTheProcess) {
  UpdateStandIns s;
  std::optional<UpdateWindowView> during;
  bool pressed = false, closed = false;
  // On the window thread, while the installer is being handed over.
  s.during_handoff = [&] {
    during = platform::update_window_view();
    pressed = platform::press_update_window_button();
    closed = platform::press_update_window_close_box();
  };
  EXPECT_FALSE(shell::run_gate(true, s.updater()));

  ASSERT_TRUE(during);
  EXPECT_EQ(during->status, "설치 중… 잠시 후 새 버전이 자동으로 열립니다.");
  EXPECT_EQ(during->tone, StatusTone::strong);
  EXPECT_EQ(during->fraction, 1.0);
  // True although the press has no effect: that it was ignored shows in the log, which holds no
  // skip line.
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(s.log(), Lines{PROCEEDING});  // no skip
  EXPECT_EQ(s.attempts(), Lines{"4.6.0"});
  auto const calls = s.calls();
  // Guards the size() - 2 index below. Only the last two calls are compared, which pins the
  // hand-off directly before the exit.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "handoff setup-4.6.0.exe 4.6.0");
  EXPECT_EQ(calls.back(), "exit 0");
}

TEST(UpdateGate, FailedHandOffShowsItsSentenceAndStartsAsUsual) {
  UpdateStandIns s;
  // A refused hand-off with its reason. The reason must reach the log, and the window shows its
  // own fixed sentence instead.
  s.handoff_result = {false, "설치 파일을 실행할 수 없습니다"};
  std::optional<UpdateWindowView> view;
  std::thread driver([&] {
    view = wait_view([](auto const& v) { return v.tone == StatusTone::bad; });
  });
  EXPECT_FALSE(shell::run_gate(true, s.updater()));
  driver.join();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->status, "설치를 시작하지 못했습니다 — 평소대로 사용하시면 됩니다.");
  EXPECT_EQ(s.log(), (Lines{PROCEEDING, "설치 실행 실패: 설치 파일을 실행할 수 없습니다"}));
  // The attempt is recorded even though the installer did not start, just as after a successful
  // hand-off.
  EXPECT_EQ(s.attempts(), Lines{"4.6.0"});
  EXPECT_FALSE(s.called("exit"));
}

TEST(UpdateGate, TheNoticeHoldsStartUpUntilItsBoxIsClosed) {
  UpdateStandIns s;
  s.server_block = "이 설치 방식은 자동 업데이트를 지원하지 않습니다";
  s.notice = "새 버전 4.6.0이 나왔습니다.";
  auto u = s.updater();
  u.info_box = platform::show_update_notice;
  bool box_seen = false;
  std::thread driver([&] {
    std::string const id = wait_window(TITLE_PATTERN, ::getpid());
    box_seen = !id.empty();
    if (box_seen) close_window(id);
  });
  EXPECT_FALSE(shell::run_gate(true, u));
  driver.join();
  EXPECT_TRUE(box_seen);
  // The block reason is appended to the fixed prefix, and PROCEEDING is absent because the update
  // never went ahead.
  EXPECT_EQ(s.log(), Lines{"자동 건너뜀 — 이 설치 방식은 자동 업데이트를 지원하지 않습니다"});
  EXPECT_FALSE(s.called("download"));
}

}  // namespace
}  // namespace vellomi::testing
