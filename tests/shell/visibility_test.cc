// POST /api/visibility: the page says whether it is in view, and in browser
// mode (no main window) the desktop notices follow what it last said.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "server/route_table.h"
#include "shell/job_notices.h"
#include "shell/window_host.h"
#include "shell/window_routes.h"
#include "recording_notifier.h"
#include "support/sandbox.h"

namespace vellomi::shell {
namespace {

class Visibility : public ::testing::Test {
 protected:
  WindowHost host;  // browser mode: no window is ever set
};

TEST_F(Visibility, NoPageIsInViewUntilOneSaysSo) {
  EXPECT_FALSE(host.page_visible());
  EXPECT_FALSE(host.user_is_looking());
}

TEST_F(Visibility, TheLastWordOfThePageHolds) {
  for (bool visible : {true, false, true, true, false}) {
    RouteReply reply = route_visibility(host, Json{{"visible", visible}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["ok"], true);
    EXPECT_EQ(host.page_visible(), visible);
    EXPECT_EQ(host.user_is_looking(), visible);
  }
}

TEST_F(Visibility, OnlyTrueOrFalseIsTaken) {
  host.set_page_visible(true);
  for (Json body : {Json::object(), Json{{"visible", 1}}, Json{{"visible", "false"}}, Json{{"visible", nullptr}},
                    Json::array({true}), Json{{"shown", false}}}) {
    EXPECT_THROW(route_visibility(host, body), ValueError) << body.dump();
    EXPECT_TRUE(host.page_visible()) << body.dump();
  }
}

TEST_F(Visibility, TheRouteIsInTheTableAndAFaultyBodyFails) {
  server::RouteTable table;
  testing::Sandbox sandbox;
  add_window_routes(table, host, sandbox.settings());
  ASSERT_TRUE(table.has("POST", "/api/visibility"));
  EXPECT_EQ(table.dispatch("POST", "/api/visibility", Json{{"visible", true}}).status, 200);
  EXPECT_TRUE(host.page_visible());
  RouteReply bad = table.dispatch("POST", "/api/visibility", Json{{"visible", "yes"}});
  // The envelope's failure, as every route's.
  EXPECT_EQ(bad.body["ok"], false);
  EXPECT_TRUE(bad.body["error"].is_string());
  EXPECT_TRUE(host.page_visible());
}

// The program's notices ask host.user_is_looking(): a hidden page gets the notice,
// a page in view does not.
TEST_F(Visibility, NoticesWaitForThePageToBeOutOfView) {
  testing::RecordingNotifier notifier;
  JobNotices notices(notifier, [this] { return host.user_is_looking(); });
  JobEnd end;
  end.id = "a";
  end.title = "한글 제목";
  end.state = jobs::JobState::done;
  end.batch_over = true;
  route_visibility(host, Json{{"visible", true}});
  notices.job_ended(end);
  EXPECT_TRUE(notifier.sent().empty());
  route_visibility(host, Json{{"visible", false}});
  notices.job_ended(end);
  ASSERT_EQ(notifier.sent().size(), 1u);
  EXPECT_EQ(notifier.sent()[0], (Notice{"다운로드 완료", "한글 제목"}));
}

}  // namespace
}  // namespace vellomi::shell
