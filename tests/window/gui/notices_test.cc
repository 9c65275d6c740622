// Desktop notices through the desktop's own service, here a fake of it on
// the test's session bus: the notifier hands a notice over, and the engine
// without a window sends none when its jobs end.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "gui/fake_notifications.h"
#include "gui/served_engine.h"
#include "platform/notifier.h"
#include "support/local_server.h"
#include "support/sandbox.h"

namespace vellomi::testing {
namespace {

using Shown = std::vector<std::pair<std::string, std::string>>;

TEST(Notices, TheDesktopNotifierReachesTheDesktopsService) {
  FakeNotifications service;
  ASSERT_TRUE(service.ready());
  auto notifier = platform::desktop_notifier("kr.vellomi.NoticeTest");
  ASSERT_TRUE(notifier->notify("다운로드 완료", "고양이 영상"));
  ASSERT_TRUE(notifier->notify("모든 작업이 끝났습니다", "완료 2개 · 실패 1개"));
  EXPECT_EQ(service.wait_shown(2), (Shown{{"다운로드 완료", "고양이 영상"}, {"모든 작업이 끝났습니다", "완료 2개 · 실패 1개"}}));
}

TEST(Notices, AnInvalidApplicationNameShowsNothingAndThrowsNothing) {
  auto notifier = platform::desktop_notifier("not an id");
  EXPECT_FALSE(notifier->notify("다운로드 완료", "고양이 영상"));
}

TEST(Notices, TheEngineWithoutAWindowSendsNone) {
  FakeNotifications service;
  ASSERT_TRUE(service.ready());
  Sandbox sandbox;
  LocalServer media;
  media.force_status("/gone.mp4", 404);
  ServedEngine engine(sandbox);
  ASSERT_NE(engine.api().port, 0);
  Json request = {{"urls", {media.url("/gone.mp4")}}, {"outdir", (sandbox.home() / "받은 영상").string()}, {"mode", "video"}};
  ASSERT_EQ(engine.api().post("/api/download", request.dump()).status, 200);
  ASSERT_TRUE(wait_for(
      [&] {
        auto jobs = Json::parse(engine.api().get("/api/jobs").body)["jobs"];
        return jobs.size() == 1 && jobs[0]["state"] == "error";
      },
      120))
      << engine.api().get("/api/jobs").body;
  // A notice of our own after the job's end: once it is in, any notice the
  // engine sent at that end would be in too.
  auto marker = platform::desktop_notifier("kr.vellomi.NoticeMarker");
  ASSERT_TRUE(marker->notify("표시", ""));
  EXPECT_EQ(service.wait_shown(1), (Shown{{"표시", ""}}));
}

}  // namespace
}  // namespace vellomi::testing
