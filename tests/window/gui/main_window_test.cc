// The main window on a display of the test's own: title, size, colour
// before the page, the page itself, sizing through /api/fit, browsing data
// kept between runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>

#include "gui/desktop_support.h"
#include "gui/window_runner.h"
#include "server/route_table.h"
#include "settings/folders.h"
#include "shell/window_host.h"
#include "support/local_server.h"
#include "support/sandbox.h"

namespace vellomi::shell {
namespace {

using namespace vellomi::testing;

// The page is one flat colour, 2e8b57, unlike the window's own 0c0c0e, so a single pixel tells
// whether it has painted. The title tells a script that the document is there.
constexpr char PAGE[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>검사 페이지</title>"
    "<style>html,body{margin:0;height:100%;background:#2e8b57}</style></head><body></body></html>";

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::init_folders(sandbox_.settings().folders());
    add_window_routes(routes_, host_, sandbox_.settings());
  }

  Json fit(Json const& body) { return routes_.dispatch("POST", "/api/fit", body).body; }
  fs::path data_dir() { return sandbox_.settings().folders().data_dir; }

  // A geometry that can't be read counts as a wrong size, so this can be polled while the window
  // changes.
  static bool has_size(std::string const& id, int w, int h) {
    auto g = window_geometry(id);
    return g && g->width == w && g->height == h;
  }

  static bool pixel_is(int x, int y, Rgb want) {
    auto p = screen_pixel(x, y);
    return p && p->r == want.r && p->g == want.g && p->b == want.b;
  }

  // Turns an exception into text that matches no expected value. A poll in wait_for then tries
  // again instead of ending the test, and the reason shows up in the failure message.
  std::string eval(std::string const& script) const {
    try {
      return host_.current_window()->evaluate(script);
    } catch (std::exception const& e) {
      return std::string("failed: ") + e.what();
    }
  }

  // Members are destroyed from the last to the first: the routes, set up with the host and the
  // sandbox's settings, go before both of them.
  Sandbox sandbox_;
  LocalServer server_;
  WindowHost host_;
  server::RouteTable routes_;
};

TEST_F(MainWindow, ShowsTitleSizeBackgroundThenThePage) {
  // The page is held back until the window has been seen without it.
  std::promise<void> release;
  // Shared, because the handler keeps a copy of the future and may be called more than once.
  auto released = release.get_future().share();
  server_.on("/", [released](Request const&) {
    // The limit frees the server even if the checks below return before the page is released.
    released.wait_for(std::chrono::seconds(60));
    return Response::text(PAGE, 200, "text/html; charset=utf-8");
  });

  auto run = run_window(host_, data_dir(), server_.url("/"), [&](std::string const& id) {
    EXPECT_EQ(testing::window_title(id), "Vellomi v4.5.2");
    auto g = window_geometry(id);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 1000);
    EXPECT_EQ(g->height, 880);
    int cx = g->x + g->width / 2, cy = g->y + g->height / 2;
    EXPECT_TRUE(wait_for([&] { return pixel_is(cx, cy, {0x0c, 0x0c, 0x0e}); })) << "no #0c0c0e before the page";

    // Must stay after the pixel check above: once released, the page could cover the background
    // before it was sampled.
    release.set_value();
    EXPECT_TRUE(wait_for([&] { return eval("document.title") == "검사 페이지"; })) << eval("document.title");
    // A loaded title does not mean a painted page, so the colour is waited for separately.
    EXPECT_TRUE(wait_for([&] { return pixel_is(cx, cy, {0x2e, 0x8b, 0x57}); })) << "the page did not paint";
    EXPECT_GE(server_.hits("/"), 1);
  });
  EXPECT_TRUE(run.shown);
  EXPECT_EQ(run.closed_events, 1);
}

TEST_F(MainWindow, FitGrowsToTheScreenAndShrinksToTheFloor) {
  server_.on("/", [](Request const&) { return Response::text(PAGE, 200, "text/html; charset=utf-8"); });
  auto screen = screen_geometry();
  auto run = run_window(host_, data_dir(), server_.url("/"), [&](std::string const& id) {
    // The deltas add to the current size: 1000 + 100 = 1100, and the missing dh leaves 880 alone.
    EXPECT_EQ(fit(Json{{"dw", 100}}), (Json{{"ok", true}, {"changed", true}, {"w", 1100}, {"h", 880}}));
    // Resizing takes effect later than the reply. Each step waits for it, so that the next delta
    // starts from a known size.
    EXPECT_TRUE(wait_for([&] { return has_size(id, 1100, 880); }));

    // Fractions are cut off and numbers in strings count: 1100 + 12 = 1112, where rounding would
    // give 1113, and 880 - 80 = 800.
    EXPECT_EQ(fit(Json{{"dw", 12.7}, {"dh", "-80"}}), (Json{{"ok", true}, {"changed", true}, {"w", 1112}, {"h", 800}}));
    EXPECT_TRUE(wait_for([&] { return has_size(id, 1112, 800); }));

    // 1112 + 5000 is far beyond the screen, so the reply is capped at the screen's size.
    EXPECT_EQ(fit(Json{{"dw", 5000}, {"dh", 5000}}),
              (Json{{"ok", true}, {"changed", true}, {"w", screen.width}, {"h", screen.height}}));
    EXPECT_TRUE(wait_for([&] { return has_size(id, screen.width, screen.height); }));

    // The reply names the size asked for; the window keeps its own minimum height.
    EXPECT_EQ(fit(Json{{"dw", -5000}, {"dh", -5000}}), (Json{{"ok", true}, {"changed", true}, {"w", 820}, {"h", 560}}));
    EXPECT_TRUE(wait_for([&] { return has_size(id, 820, 700); }));
    Json same = {{"ok", true}, {"changed", false}, {"w", 820}, {"h", 700}};
    // Polled until the reply gives the height the window really has, 700, and no longer the 560
    // asked for.
    EXPECT_TRUE(wait_for([&] { return fit(Json::object()) == same; })) << fit(Json::object()).dump();
    // A null delta counts as 0, so nothing changes.
    EXPECT_EQ(fit(Json{{"dw", nullptr}, {"dh", 0}}), same);
  });
  EXPECT_TRUE(run.shown);
  // The window stays stored after it closed; its size can no longer be read.
  EXPECT_EQ(fit(Json::object()), Json::parse(R"({"ok": false, "error": "창 크기를 못 읽었습니다: 창이 닫혔습니다."})"));
}

TEST_F(MainWindow, KeepsBrowsingDataBetweenRuns) {
  server_.on("/", [](Request const&) { return Response::text(PAGE, 200, "text/html; charset=utf-8"); });
  auto first = run_window(host_, data_dir(), server_.url("/"), [&](std::string const&) {
    ASSERT_TRUE(wait_for([&] { return eval("document.title") == "검사 페이지"; }));
    // max-age makes the cookie a lasting one; a session cookie would not be expected to outlive
    // the first run. The closing 'set' gives the script a known result to compare.
    EXPECT_EQ(eval("localStorage.setItem('k', '값'); document.cookie = 'c=1; max-age=3600'; 'set'"), "set");
  });
  EXPECT_TRUE(first.shown);
  EXPECT_TRUE(fs::is_directory(sandbox_.data_dir() / "webview"));
  // As between two runs of the program, give the first run's web processes
  // time to end; the data must come back whether or not they have.
  wait_for([] { return children_named(::getpid(), {"bwrap", "WebKit"}).empty(); });

  // Both runs share the data folder and the same server address. The address matters because
  // localStorage belongs to one origin, port included.
  auto second = run_window(host_, data_dir(), server_.url("/"), [&](std::string const&) {
    ASSERT_TRUE(wait_for([&] { return eval("document.title") == "검사 페이지"; }));
    // One string checks both stores, so losing either the item or the cookie fails the test.
    EXPECT_TRUE(wait_for([&] { return eval("localStorage.getItem('k') + '|' + document.cookie") == "값|c=1"; }))
        << eval("localStorage.getItem('k') + '|' + document.cookie");
  });
  EXPECT_TRUE(second.shown);
}

}  // namespace
}  // namespace vellomi::shell
