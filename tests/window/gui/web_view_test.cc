// The main window's web view on the engine's real page: it never leaves the
// app's page (drops, scripts, other windows, history), a link the user
// clicks goes to the default browser, a right click on plain text shows no
// menu, the window title follows the page's, the window says whether it has
// the focus, and the smallest size holds four address lines and three rows
// of the list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "core/json.h"
#include "gui/desktop_support.h"
#include "gui/served_engine.h"
#include "gui/window_runner.h"
#include "platform/process.h"
#include "platform/web_window.h"
#include "settings/folders.h"
#include "shell/window_host.h"
#include "support/local_server.h"
#include "support/sandbox.h"
// Last: its macros (Status, None…) would clash with the names above.
#include <X11/Xlib.h>

namespace vellomi::shell {
namespace {

using namespace vellomi::testing;

constexpr char PAGE[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>검사 페이지</title></head><body></body></html>";
constexpr char DROPPED_LINK[] = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

std::string eval(platform::WebWindow const& window, std::string const& script) {
  try {
    return window.evaluate(script);
  } catch (std::exception const& e) {
    return std::string("failed: ") + e.what();
  }
}

// A window of the given options on this (the UI) thread while `driver` looks
// at it from another; closed afterwards whatever the driver did.
void run_own_window(platform::WebWindowOptions const& options,
                    std::function<void(platform::WebWindow&, std::string const& id)> driver) {
  auto window = platform::WebWindow::create(options);
  std::thread drive([&] {
    std::string id = wait_window("^Vellomi v4\\.5\\.2$", ::getpid());
    EXPECT_FALSE(id.empty()) << "no window appeared";
    if (!id.empty()) driver(*window, id);
    window->close();
  });
  window->run();
  drive.join();
}

void click_at(Geometry const& window, double x, double y) {
  run_command({"xdotool", "mousemove", "--sync", std::to_string(window.x + static_cast<int>(x)),
               std::to_string(window.y + static_cast<int>(y)), "click", "1"});
}

// The page's measurements at its current size: whether four address lines
// fit the box without a scroll bar, and how many rows of the list are wholly
// visible without scrolling anything.
constexpr char MEASURE[] = R"JS((() => {
  const box = document.getElementById('urls');
  const before = box.value;
  box.value = 'https://a.example/1\nhttps://a.example/2\nhttps://a.example/3\nhttps://a.example/4';
  const lines_fit = box.scrollHeight <= box.clientHeight + 1;
  const box_size = box.clientWidth + 'x' + box.clientHeight + ' scroll ' + box.scrollHeight;
  box.value = before;
  const list = document.getElementById('job-list');
  let top = 0, bottom = innerHeight;
  for (let e = list; e; e = e.parentElement) {
    const style = getComputedStyle(e);
    if (e !== list && style.overflowY === 'visible') continue;
    const r = e.getBoundingClientRect();
    top = Math.max(top, r.top);
    bottom = Math.min(bottom, r.bottom);
  }
  const rows = [...list.children].filter(r => {
    const b = r.getBoundingClientRect();
    return b.height > 0 && b.top >= top - 1 && b.bottom <= bottom + 1;
  }).length;
  return JSON.stringify({lines_fit, rows, box: box_size, view: innerWidth + 'x' + innerHeight,
                         page_scrolls: document.scrollingElement.scrollHeight > innerHeight + 1});
})())JS";

// Saves a picture of the window when the run asks for one
// (VELLOMI_SCREENSHOT_DIR); taken from the screen, where the web view's
// drawing is (the window's own picture may hold none of it).
void screenshot(std::string const& id, std::string const& name) {
  char const* dir = std::getenv("VELLOMI_SCREENSHOT_DIR");
  auto g = window_geometry(id);
  if (!dir || !*dir || !g) return;
  fs::create_directories(dir);
  std::string crop = std::to_string(g->width) + "x" + std::to_string(g->height) + "+" + std::to_string(g->x) + "+" +
                     std::to_string(g->y);
  run_command({"import", "-window", "root", "-crop", crop, "+repage", (fs::path(dir) / name).string()});
}

constexpr char FOUR_LINES[] =
    "document.getElementById('urls').value = 'https://www.youtube.com/watch?v=one\\n"
    "https://www.youtube.com/watch?v=two\\nhttps://www.youtube.com/watch?v=three\\n"
    "https://www.youtube.com/watch?v=four'; 'set'";

class WebView : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::init_folders(sandbox_.settings().folders());
    desktop_.clear();
  }
  void TearDown() override { desktop_.clear(); }

  fs::path data_dir() { return sandbox_.settings().folders().data_dir; }

  static bool app_page_ready(platform::WebWindow const& w) {
    return eval(w, "document.getElementById('urls') && document.readyState === 'complete' ? 'ready' : ''") ==
           "ready";
  }

  Sandbox sandbox_;
  FakeDesktop const& desktop_ = FakeDesktop::instance();
  LocalServer elsewhere_;
  WindowHost host_;
};

TEST_F(WebView, StaysOnTheAppsPageWhateverTriesToLeaveIt) {
  ServedEngine engine(sandbox_);
  ASSERT_NE(engine.api().port, 0) << "the engine printed no address";
  elsewhere_.on("/", [](Request const&) { return Response::text(PAGE, 200, "text/html; charset=utf-8"); });
  std::string const own = "http://127.0.0.1:" + std::to_string(engine.api().port) + "/";

  auto run = run_window(host_, data_dir(), engine.address(), [&](std::string const& id) {
    auto& w = *host_.current_window();
    ASSERT_TRUE(wait_for([&] { return app_page_ready(w); }, 60)) << eval(w, "location.href");
    EXPECT_EQ(eval(w, "location.origin + location.pathname"), own);

    // A link dropped on the page body, as a drag from a browser delivers it.
    EXPECT_EQ(eval(w, std::string(R"JS((() => {
      const data = new DataTransfer();
      data.setData('text/uri-list', ')JS") + DROPPED_LINK + R"JS(');
      data.setData('text/plain', ')JS" + DROPPED_LINK + R"JS(');
      for (const type of ['dragenter', 'dragover', 'drop'])
        document.body.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data}));
      return 'dropped';
    })())JS"),
              "dropped");
    // What a dropped link or file, a stray script or the old context menu's
    // "Back" would do.
    for (std::string target : {elsewhere_.url("/elsewhere"), std::string("http://127.0.0.1:1/elsewhere"),
                               std::string("file:///etc/hostname"), std::string("data:text/html,<b>x</b>"),
                               std::string("about:blank")})
      eval(w, "location.href = '" + target + "'; 'sent'");
    eval(w, "window.open('" + elsewhere_.url("/window") + "'); 'sent'");
    eval(w, "history.back(); 'sent'");

    // Last, a link the user clicks: it goes to the default browser, and once
    // the browser has it every earlier attempt has been decided.
    auto rect = Json::parse(eval(w, "(() => { const a = document.createElement('a'); a.id = 'outside';"
                                    "a.href = '" + elsewhere_.url("/clicked") + "'; a.textContent = '바깥 주소';"
                                    "a.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;"
                                    "padding:30px;background:#fff;color:#000;font-size:20px';"
                                    "document.body.append(a); const r = a.getBoundingClientRect();"
                                    "return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2}); })()"));
    auto g = window_geometry(id);
    ASSERT_TRUE(g);
    click_at(*g, rect["x"].get<double>(), rect["y"].get<double>());
    EXPECT_EQ(desktop_.wait_opened(1), std::vector<std::string>{elsewhere_.url("/clicked")});

    EXPECT_EQ(eval(w, "location.origin + location.pathname"), own);
    EXPECT_EQ(eval(w, "document.getElementById('urls') && document.getElementById('outside') ? 'same' : 'other'"),
              "same");
    EXPECT_EQ(elsewhere_.hits("/elsewhere"), 0);
    EXPECT_EQ(elsewhere_.hits("/window"), 0);
    EXPECT_EQ(elsewhere_.hits("/clicked"), 0) << "the web view itself went to the clicked link";
    // Only the main window: no second one for window.open.
    EXPECT_EQ(find_windows(".*", ::getpid()).size(), 1u);
  });
  EXPECT_TRUE(run.shown);
}

TEST_F(WebView, ARealDroppedLinkLeavesThePageInPlace) {
  ServedEngine engine(sandbox_);
  ASSERT_NE(engine.api().port, 0);
  std::string const own = "http://127.0.0.1:" + std::to_string(engine.api().port) + "/";
  std::string const link = elsewhere_.url("/dropped");

  auto run = run_window(host_, data_dir(), engine.address(), [&](std::string const& id) {
    auto& w = *host_.current_window();
    ASSERT_TRUE(wait_for([&] { return app_page_ready(w); }, 60));
    // Notes that the drag came over the page with a link, before anything
    // of the page sees it (the drop event itself only fires where the page
    // accepts drops).
    eval(w, "window.seen_drag = ''; document.addEventListener('dragover', e => { window.seen_drag ="
            " [...e.dataTransfer.types].includes('text/uri-list') ? 'link' : 'other'; }, true); 'on'");

    platform::SpawnOptions o;
    o.argv = {(fs::path(VELLOMI_BIN_DIR) / "window_drag_source").string(), link};
    o.out = platform::SpawnOptions::Out::Pipe;
    o.err = platform::SpawnOptions::Out::Null;
    o.stdin_null = true;
    auto source = platform::ChildProcess::spawn(o);
    std::string line;
    ASSERT_TRUE(source.read_line(line) && line == "ready\n") << line;
    auto source_id = wait_window("^끌어 놓기$", source.pid());
    ASSERT_FALSE(source_id.empty());
    auto g = window_geometry(id);
    ASSERT_TRUE(g);
    run_command({"xdotool", "windowmove", "--sync", source_id, std::to_string(g->x + g->width + 20), "40"});
    auto from = window_geometry(source_id);
    ASSERT_TRUE(from);

    // Onto the list's empty text, far from the address box.
    auto at = Json::parse(eval(w, "(() => { const r = document.getElementById('jobs-empty').getBoundingClientRect();"
                                  "return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2}); })()"));
    int fx = from->x + from->width / 2, fy = from->y + from->height / 2;
    int tx = g->x + static_cast<int>(at["x"].get<double>()), ty = g->y + static_cast<int>(at["y"].get<double>());
    run_command({"xdotool", "mousemove", "--sync", std::to_string(fx), std::to_string(fy), "mousedown", "1"});
    for (int step = 1; step <= 12; ++step) {
      int x = fx + (tx - fx) * step / 12, y = fy + (ty - fy) * step / 12;
      run_command({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    }
    // The drop target answers each position; a few more moves over it let it.
    for (int wiggle = 0; wiggle < 4; ++wiggle)
      run_command({"xdotool", "mousemove", "--sync", std::to_string(tx + wiggle % 2), std::to_string(ty)});
    run_command({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(source.read_line(line) && line == "dragged\n") << line;
    EXPECT_EQ(eval(w, "window.seen_drag"), "link") << "the drag never came over the page";

    // A link the user clicks last: once the browser has it, the drop's own
    // navigation has been decided.
    auto rect = Json::parse(eval(w, "(() => { const a = document.createElement('a'); a.id = 'outside';"
                                    "a.href = '" + elsewhere_.url("/clicked") + "'; a.textContent = '바깥 주소';"
                                    "a.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;"
                                    "padding:30px;background:#fff;color:#000;font-size:20px';"
                                    "document.body.append(a); const r = a.getBoundingClientRect();"
                                    "return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2}); })()"));
    click_at(*g, rect["x"].get<double>(), rect["y"].get<double>());
    EXPECT_EQ(desktop_.wait_opened(1), std::vector<std::string>{elsewhere_.url("/clicked")});
    EXPECT_EQ(eval(w, "location.origin + location.pathname"), own);
    EXPECT_EQ(eval(w, "document.getElementById('outside') ? 'same' : 'other'"), "same");
    EXPECT_EQ(elsewhere_.hits("/dropped"), 0) << "the web view went to the dropped link";
    source.kill_tree();
  });
  EXPECT_TRUE(run.shown);
}

// Windows on the screen now, menus included (they have no title).
int mapped_windows(Display* display) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int n = 0;
  int mapped = 0;
  XSync(display, False);
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return -1;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable) ++mapped;
  }
  if (children) XFree(children);
  return mapped;
}

// Where no edit fits, a right click shows no menu at all. (Which edits the
// menu holds where they fit is context_menu_entries' table.)
TEST_F(WebView, RightClickOnPlainTextShowsNoMenu) {
  elsewhere_.on("/", [](Request const&) {
    return Response::text("<!doctype html><html><head><meta charset='utf-8'><title>검사 페이지</title></head>"
                          "<body style='margin:0'><p id='plain' style='height:200px'>글</p></body></html>",
                          200, "text/html; charset=utf-8");
  });
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  auto run = run_window(host_, data_dir(), elsewhere_.url("/"), [&](std::string const& id) {
    auto& w = *host_.current_window();
    ASSERT_TRUE(wait_for([&] { return eval(w, "document.getElementById('plain') ? 'ready' : ''") == "ready"; }));
    eval(w, "window.menus = 0; document.addEventListener('contextmenu', () => { window.menus++; }); 'on'");
    auto g = window_geometry(id);
    ASSERT_TRUE(g);
    int before = mapped_windows(display);

    // The page sees the click, and no menu comes: the web view's own would
    // offer going back and reloading, and would stand on the screen now.
    run_command({"xdotool", "mousemove", "--sync", std::to_string(g->x + 100), std::to_string(g->y + 50), "click",
                 "3"});
    ASSERT_TRUE(wait_for([&] { return eval(w, "String(window.menus)") == "1"; }));
    eval(w, "'after the menu was decided'");
    EXPECT_EQ(mapped_windows(display), before) << "a menu came on plain text";
  });
  EXPECT_TRUE(run.shown);
  XCloseDisplay(display);
}

TEST_F(WebView, TitleFollowsAPageTitleThatNamesTheProgram) {
  elsewhere_.on("/", [](Request const&) { return Response::text(PAGE, 200, "text/html; charset=utf-8"); });
  auto run = run_window(host_, data_dir(), elsewhere_.url("/"), [&](std::string const& id) {
    auto& w = *host_.current_window();
    ASSERT_TRUE(wait_for([&] { return eval(w, "document.title") == "검사 페이지"; }));
    // The page's own title does not name the program: the window keeps its own.
    EXPECT_EQ(w.title(), "Vellomi v4.5.2");
    EXPECT_EQ(testing::window_title(id), "Vellomi v4.5.2");

    eval(w, "document.title = '42% · Vellomi v4.5.2'; 'set'");
    EXPECT_TRUE(wait_for([&] { return w.title() == "42% · Vellomi v4.5.2"; })) << w.title();
    EXPECT_TRUE(wait_for([&] { return testing::window_title(id) == "42% · Vellomi v4.5.2"; }));

    eval(w, "document.title = ''; 'set'");
    EXPECT_TRUE(wait_for([&] { return w.title() == "Vellomi v4.5.2"; })) << w.title();
    eval(w, "document.title = '7% · Vellomi v4.5.2'; 'set'");
    EXPECT_TRUE(wait_for([&] { return w.title() == "7% · Vellomi v4.5.2"; })) << w.title();
    eval(w, "document.title = '다른 곳'; 'set'");
    EXPECT_TRUE(wait_for([&] { return w.title() == "Vellomi v4.5.2"; })) << w.title();
  });
  EXPECT_TRUE(run.shown);
}

TEST_F(WebView, SaysWhetherItHasTheFocus) {
  elsewhere_.on("/", [](Request const&) { return Response::text(PAGE, 200, "text/html; charset=utf-8"); });
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(display, other);
  XSync(display, False);

  auto run = run_window(host_, data_dir(), elsewhere_.url("/"), [&](std::string const& id) {
    auto& w = *host_.current_window();
    run_command({"xdotool", "windowfocus", "--sync", id});
    EXPECT_TRUE(wait_for([&] { return w.focused(); })) << "focused, but the window does not say so";
    run_command({"xdotool", "windowfocus", "--sync", std::to_string(other)});
    EXPECT_TRUE(wait_for([&] { return !w.focused(); })) << "another window has the focus";
    run_command({"xdotool", "windowfocus", "--sync", id});
    EXPECT_TRUE(wait_for([&] { return w.focused(); }));
  });
  EXPECT_TRUE(run.shown);
  EXPECT_FALSE(host_.current_window()->focused()) << "a closed window has no focus";
  XDestroyWindow(display, other);
  XCloseDisplay(display);
}

TEST_F(WebView, SmallestSizeHoldsFourAddressLinesAndThreeRows) {
  ServedEngine engine(sandbox_);
  ASSERT_NE(engine.api().port, 0);
  // Three jobs that end at once: their addresses answer 404.
  Json urls = Json::array();
  for (char const* path : {"/gone-1.mp4", "/gone-2.mp4", "/gone-3.mp4"}) {
    elsewhere_.force_status(path, 404);
    urls.push_back(elsewhere_.url(path));
  }
  Json request = {{"urls", urls}, {"outdir", (sandbox_.home() / "받은 영상").string()}, {"mode", "video"}};
  auto reply = engine.api().post("/api/download", request.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_TRUE(wait_for(
      [&] {
        auto jobs = Json::parse(engine.api().get("/api/jobs").body)["jobs"];
        int ended = 0;
        for (auto const& job : jobs)
          if (job["state"] != "queued" && job["state"] != "running") ++ended;
        return jobs.size() == 3 && ended == 3;
      },
      120))
      << engine.api().get("/api/jobs").body;

  // The web view's composited drawing does not reach this X server's screen
  // (the layout is the same either way); pictures need the plain path.
  if (char const* dir = std::getenv("VELLOMI_SCREENSHOT_DIR"); dir && *dir)
    sandbox_.set_env("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  // The screen's own floor (the smallest size the page asks the window for).
  platform::WebWindowOptions options;
  options.title = window_title();
  options.url = engine.address();
  options.width = MIN_W;
  options.height = MIN_H;
  options.min_width = MIN_W;
  options.min_height = MIN_H;
  options.data_dir = data_dir();
  run_own_window(options, [&](platform::WebWindow& w, std::string const& id) {
    ASSERT_TRUE(wait_for([&] { return app_page_ready(w); }, 60)) << eval(w, "location.href");
    ASSERT_TRUE(wait_for([&] { return eval(w, "String(document.getElementById('job-list').children.length)") == "3"; },
                         60));
    EXPECT_EQ(w.size(), (platform::WindowSize{MIN_W, MIN_H}));
    Json small;
    ASSERT_TRUE(wait_for([&] {
      small = Json::parse(eval(w, MEASURE));
      return small["view"] == "820x560";
    }));
    EXPECT_TRUE(small["lines_fit"].get<bool>()) << small.dump();
    EXPECT_GE(small["rows"].get<int>(), 3) << small.dump();
    eval(w, FOUR_LINES);
    screenshot(id, "820x560.png");

    w.resize(1000, 880);
    Json large;
    ASSERT_TRUE(wait_for([&] {
      large = Json::parse(eval(w, MEASURE));
      return large["view"] == "1000x880";
    }));
    EXPECT_TRUE(large["lines_fit"].get<bool>()) << large.dump();
    EXPECT_GE(large["rows"].get<int>(), 3) << large.dump();
    eval(w, FOUR_LINES);
    screenshot(id, "1000x880.png");
  });
}

}  // namespace
}  // namespace vellomi::shell
