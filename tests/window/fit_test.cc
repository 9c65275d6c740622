// Window sizing rules and the request values they accept, without a window.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "server/route_table.h"
#include "shell/window_host.h"
#include "shell/window_routes.h"
#include "support/sandbox.h"

namespace vellomi::shell {
namespace {

using platform::WindowSize;

TEST(FitSize, StaysBetweenFloorAndWorkArea) {
  struct Case {
    WindowSize now;
    long long dw, dh;
    WindowSize area;
    WindowSize expected;
  } const cases[] = {
      {{1000, 880}, 100, 40, {1920, 1080}, {1100, 920}},
      {{1000, 880}, 5000, 5000, {1920, 1040}, {1920, 1040}},     // stops at the work area
      {{1000, 880}, -5000, -5000, {1920, 1080}, {820, 560}},     // stops at the floor
      {{1000, 880}, -180, -320, {1920, 1080}, {820, 560}},       // exactly the floor
      {{1000, 880}, 0, 0, {1920, 1080}, {1000, 880}},
      {{1000, 880}, 0, 0, {800, 500}, {820, 560}},               // floor wins on a small screen
      {{1000, 880}, 0, 0, {1366, 728}, {1000, 728}},             // the opening size on a 1366 × 768 screen
      {{1000, 880}, 1'000'000'000, -1'000'000'000, {1920, 1080}, {1920, 560}},
  };
  for (auto const& c : cases) {
    auto got = fit_size(c.now, c.dw, c.dh, c.area);
    EXPECT_EQ(got, c.expected) << c.dw << "," << c.dh << " -> " << got.width << "x" << got.height;
  }
}

TEST(FitDelta, AcceptsNumbersAndWholeNumberTexts) {
  struct Case {
    char const* body;
    long long expected;
  } const cases[] = {
      {R"({})", 0},          {R"({"dw": null})", 0},    {R"({"dw": 12})", 12},
      {R"({"dw": 12.7})", 12}, {R"({"dw": -12.7})", -12}, {R"({"dw": "12"})", 12},
      {R"({"dw": " -3 "})", -3}, {R"({"dw": "+7"})", 7},  {R"({"dw": "1_000"})", 1000},
      {R"({"dw": true})", 1}, {R"({"dw": 1e30})", 1'000'000'000},
  };
  for (auto const& c : cases) EXPECT_EQ(to_delta(Json::parse(c.body), "dw"), c.expected) << c.body;
}

TEST(FitDelta, RefusesWhatIsNoWholeNumber) {
  char const* const bodies[] = {R"({"dw": "abc"})", R"({"dw": "12.5"})", R"({"dw": ""})",  R"({"dw": "1__0"})",
                                R"({"dw": "_1"})",  R"({"dw": [1]})",    R"({"dw": {}})", R"({"dw": "- 1"})"};
  for (auto body : bodies) EXPECT_THROW(to_delta(Json::parse(body), "dw"), ValueError) << body;
}

// Browser mode: no window was ever set in this host.
TEST(FitRoute, BrowserModeAndBadValuesThroughTheTable) {
  testing::Sandbox sandbox;
  WindowHost host;
  server::RouteTable table;
  add_window_routes(table, host, sandbox.settings());
  for (auto path : {"/api/fit", "/api/pick", "/api/pick-file", "/api/open", "/api/help"}) EXPECT_TRUE(table.has("POST", path)) << path;

  auto reply = table.dispatch("POST", "/api/fit", Json{{"dw", 10}, {"dh", 0}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, Json::parse(R"({"ok": false, "error": "창이 없습니다(브라우저 모드)."})"));

  auto bad = table.dispatch("POST", "/api/fit", Json{{"dw", "abc"}});
  EXPECT_EQ(bad.status, 200);
  EXPECT_EQ(bad.body["ok"], false);
  EXPECT_EQ(bad.body["error"].get<std::string>().rfind("ValueError: ", 0), 0u) << bad.body.dump();
}

// The engine without a window cannot show a dialog: both paths are typed,
// and the page is told which box to offer.
TEST(PickWithoutWindow, AsksForThePathToBeTyped) {
  EXPECT_EQ(route_pick_without_window(Json::object()).body,
            (Json{{"ok", false}, {"error", PICK_NO_WINDOW_TEXT}, {"type_folder", true}}));
  auto file = route_pick_file_without_window(Json{{"initial", "/x/cookies.txt"}});
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, (Json{{"ok", false},
                             {"error", "브라우저 모드에서는 파일 고르기 창을 띄울 수 없습니다. 쿠키 파일 칸에 파일 경로를 "
                                       "직접 적어 주세요."},
                             {"type_file", true}}));
}

}  // namespace
}  // namespace vellomi::shell
