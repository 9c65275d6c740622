// The start-up update run up to its window, its pure pieces, and the window
// placement rule; nothing here shows a window.
#include <gtest/gtest.h>

#include "platform/update_window.h"
#include "shell/update_gate.h"
#include "support/sandbox.h"
#include "window/update_window_stand_ins.h"

namespace vellomi::shell {
namespace {

using testing::MIB;
using testing::UpdateStandIns;
using Lines = std::vector<std::string>;

TEST(ReceivingText, PercentAndMegabytes) {
  struct Case {
    std::uint64_t got, total;
    char const* expected;
  } const cases[] = {
      {11 * MIB / 2, 22 * MIB, "받는 중… 25%  (5.5 MB)"},
      {0, 0, "받는 중… 0%  (0.0 MB)"},
      {3 * MIB, 0, "받는 중… 0%  (3.0 MB)"},  // no size announced
      {22 * MIB, 22 * MIB, "받는 중… 100%  (22.0 MB)"},
      {1, 3, "받는 중… 33%  (0.0 MB)"},
      {MIB - 1, MIB, "받는 중… 99%  (1.0 MB)"},  // whole percent, rounded megabytes
      {2 * MIB / 3, MIB, "받는 중… 66%  (0.7 MB)"},
  };
  // The percentage is cut down to a whole number while megabytes are rounded to one decimal: two
  // thirds of 1 MB is 66.6…%, shown as 66%, and 0.66… MB, shown as 0.7. A total of 0 gives 0%
  // instead of a division by zero.
  for (auto const& c : cases) EXPECT_EQ(receiving_text(c.got, c.total), c.expected) << c.got << "/" << c.total;
}

TEST(ReceivedFraction, ZeroWithoutTotal) {
  EXPECT_EQ(received_fraction(5, 0), 0.0);
  // 5.5 of 22 is exactly 0.25, which a double holds without error, so plain equality is enough
  // here.
  EXPECT_EQ(received_fraction(11 * MIB / 2, 22 * MIB), 0.25);
  EXPECT_EQ(received_fraction(30, 20), 1.5);  // the bar caps it, not the fraction
}

// Both flags outrank the phase. A download that ends after the user skipped must not be installed,
// and a tick that comes during installation must not start it a second time. A cancelled download
// is shown like a failed one.
TEST(DecideTick, SkipAndInstallingStopTheTicks) {
  struct Case {
    Phase phase;
    bool skipped, installing;
    TickStep expected;
  } const cases[] = {
      {Phase::run, false, false, TickStep::show_progress},
      {Phase::ok, false, false, TickStep::install},
      {Phase::fail, false, false, TickStep::show_failure},
      {Phase::cancel, false, false, TickStep::show_failure},
      {Phase::run, true, false, TickStep::stop},
      {Phase::ok, true, false, TickStep::stop},
      {Phase::fail, true, false, TickStep::stop},
      {Phase::ok, false, true, TickStep::stop},
      {Phase::run, false, true, TickStep::stop},
  };
  for (auto const& c : cases)
    EXPECT_EQ(decide_tick(c.phase, c.skipped, c.installing), c.expected)
        << static_cast<int>(c.phase) << c.skipped << c.installing;
}

// The expected numbers fit a window of 560 by 258: on 1280x1024, x is (1280 - 560) / 2 = 360 and y
// is (1024 - 258) / 3 = 255, rounded down. On a smaller screen the differences turn negative and
// the place is held at 0.
TEST(UpdateWindowPlace, CentredAcrossAndOneThirdDown) {
  struct Case {
    int w, h, x, y;
  } const cases[] = {
      {1280, 1024, 360, 255}, {1920, 1080, 680, 274}, {1366, 768, 403, 170},
      {561, 259, 0, 0},       {560, 258, 0, 0},       {500, 200, 0, 0},  // never off the edge
      {563, 262, 1, 1},  // rounded down
  };
  for (auto const& c : cases) {
    auto const at = platform::update_window_place(c.w, c.h);
    EXPECT_EQ(at.x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(at.y, c.y) << c.w << "x" << c.h;
  }
}

TEST(RunGate, LocalBlockSkipsWithoutAsking) {
  UpdateStandIns s;
  s.local_block = "자동 업데이트가 꺼져 있습니다";
  EXPECT_FALSE(run_gate(false, s.updater()));
  EXPECT_EQ(s.log(), Lines{"자동 건너뜀 — 자동 업데이트가 꺼져 있습니다"});
  EXPECT_EQ(s.calls(), (Lines{"clear_state_if_done", "local_block_reason"}));  // no query
  EXPECT_EQ(s.only_instance_seen, std::optional<bool>(false));
  EXPECT_TRUE(s.boxes().empty());
}

// A local block normally ends the run before the server is asked. When package_update_only accepts
// the reason, the query is still made and the text from package_notice goes into a box, but the
// run ends there without a download.
TEST(RunGate, APackagedProgramOnlyHearsOfTheNewVersion) {
  // Where the package manager updates the program, the installer's-marker
  // reason still lets the server be asked, for the one-time notice alone.
  UpdateStandIns s;
  s.local_block = "설치관리자로 설치된 폴더가 아님(수동 설치 필요)";
  shell::Updater u = s.updater();
  u.package_update_only = [](std::string const& reason) { return reason.starts_with("설치관리자로"); };
  u.package_notice = [](Json const& reply) -> std::optional<std::string> {
    return "새 버전 v" + reply["latest_version"].get<std::string>() + " 이(가) 나왔습니다.";
  };
  EXPECT_FALSE(run_gate(true, u));
  EXPECT_EQ(s.calls(), (Lines{"clear_state_if_done", "local_block_reason", "check"}));
  EXPECT_EQ(s.boxes(), Lines{"Vellomi — 업데이트|새 버전 v4.6.0 이(가) 나왔습니다."});
  EXPECT_FALSE(s.called("download"));

  // Any other local reason asks nothing.
  UpdateStandIns other;
  other.local_block = "설정에서 꺼짐(config.json auto_update=false)";
  shell::Updater v = other.updater();
  // The same callbacks are used again, so only the reason differs: it lacks the prefix that the
  // predicate looks for.
  v.package_update_only = u.package_update_only;
  v.package_notice = u.package_notice;
  EXPECT_FALSE(run_gate(true, v));
  EXPECT_FALSE(other.called("check"));
  EXPECT_TRUE(other.boxes().empty());
}

TEST(RunGate, PassesTheStartUpFlagAsItIs) {
  // An empty flag is a state of its own and must not be turned into false on the way to
  // local_block_reason.
  for (std::optional<bool> flag : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
    UpdateStandIns s;
    s.local_block = "x";
    run_gate(flag, s.updater());
    EXPECT_EQ(s.only_instance_seen, flag);
  }
}

TEST(RunGate, EmptyReplyEndsQuietly) {
  // A null or an array has no named fields to read. The empty log shows that such a reply was
  // recognised as empty and did not end up in the handler that logs exceptions.
  for (Json reply : {Json::object(), Json(), Json::array()}) {
    UpdateStandIns s;
    s.reply = reply;
    EXPECT_FALSE(run_gate(true, s.updater()));
    EXPECT_TRUE(s.log().empty()) << reply.dump();
    EXPECT_FALSE(s.called("download"));
  }
}

// The reason goes to the log and the pending notice to the user; the two texts are independent of
// each other.
TEST(RunGate, ServerBlockShowsTheNoticeOnce) {
  UpdateStandIns s;
  s.server_block = "이 설치 방식은 자동 업데이트를 지원하지 않습니다";
  s.notice = "새 버전 4.6.0이 나왔습니다. 패키지로 업데이트해 주세요.";
  EXPECT_FALSE(run_gate(true, s.updater()));
  EXPECT_EQ(s.log(), Lines{"자동 건너뜀 — 이 설치 방식은 자동 업데이트를 지원하지 않습니다"});
  EXPECT_EQ(s.boxes(), Lines{"Vellomi — 업데이트|새 버전 4.6.0이 나왔습니다. 패키지로 업데이트해 주세요."});
  EXPECT_FALSE(s.called("download"));
}

TEST(RunGate, ServerBlockWithoutNoticeShowsNothing) {
  UpdateStandIns s;
  s.server_block = "최신 버전입니다";
  EXPECT_FALSE(run_gate(true, s.updater()));
  EXPECT_EQ(s.log(), Lines{"자동 건너뜀 — 최신 버전입니다"});
  EXPECT_TRUE(s.boxes().empty());
}

TEST(RunGate, AnyFailureIsLoggedAndStartUpGoesOn) {
  UpdateStandIns s;
  auto u = s.updater();
  // Replacing a callback after updater() changes this run alone; the others still record into s.
  u.check = []() -> Json { throw RuntimeError("서버 질의 실패: 연결 거부"); };
  EXPECT_FALSE(run_gate(true, u));
  EXPECT_EQ(s.log(), Lines{"업데이터 예외(무시하고 앱 시작): 서버 질의 실패: 연결 거부"});

  UpdateStandIns quiet;
  auto v = quiet.updater();
  // This is a plain std::runtime_error, so the gate has to catch more than the project's own
  // RuntimeError. The log callback then throws as well, while the first failure is being reported,
  // and that must not escape either.
  v.local_block_reason = [](std::optional<bool>) -> std::optional<std::string> { throw std::runtime_error("x"); };
  v.log = [](std::string_view) { throw std::runtime_error("log unwritable"); };
  EXPECT_FALSE(run_gate(true, v));  // even the log failing costs nothing
}

TEST(RunGate, SuccessCheckFailureIsIgnored) {
  UpdateStandIns s;
  s.local_block = "x";
  auto u = s.updater();
  // This failure is swallowed on its own: the run goes on to the local check, and the log holds
  // only the skip line. Sharing the general handler would have ended the run here.
  u.clear_state_if_done = [] { throw std::runtime_error("state unreadable"); };
  EXPECT_FALSE(run_gate(true, u));
  EXPECT_EQ(s.log(), Lines{"자동 건너뜀 — x"});
}

TEST(NoticeBox, FailureIsLogged) {
  UpdateStandIns s;
  auto u = s.updater();
  u.info_box = [](std::string const&, std::string const&) { throw std::runtime_error("상자를 만들 수 없습니다"); };
  // notice_box catches the exception itself, so a caller can go on even when the box cannot be
  // made.
  notice_box("안내", u);
  EXPECT_EQ(s.log(), Lines{"안내 창 실패: 상자를 만들 수 없습니다"});
}

TEST(RunGate, NoDisplayCostsOnlyTheWindow) {
  testing::Sandbox sandbox;
  sandbox.set_env("DISPLAY", std::nullopt);
  sandbox.set_env("WAYLAND_DISPLAY", std::nullopt);
  UpdateStandIns s;
  EXPECT_FALSE(run_gate(true, s.updater()));
  // The first line shows that the checks passed and the update was about to go ahead; the second
  // is the window failing to open.
  EXPECT_EQ(s.log(), (Lines{"자동 진행 — v4.5.2 → v4.6.0", "업데이터 예외(무시하고 앱 시작): 화면(디스플레이)을 열 수 없습니다."}));
  EXPECT_FALSE(s.called("download"));
  // No attempt may be recorded for a run that never reached the download.
  EXPECT_TRUE(s.attempts().empty());
}

}  // namespace
}  // namespace vellomi::shell
