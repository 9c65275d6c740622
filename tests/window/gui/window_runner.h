#pragma once
// Runs the main window on this (the UI) thread while a driver thread looks
// at it and finally closes it, as a user would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "gui/desktop_support.h"
#include "shell/window_host.h"
#include "support/sandbox.h"

namespace vellomi::testing {

inline constexpr char MAIN_TITLE[] = "^Vellomi v4\\.5\\.2$";

struct WindowRun {
  bool shown = false;
  int closed_events = 0;
};

// The window is stored in `host`, where the driver and the caller find it;
// its web view keeps its data in `data_dir`.
inline WindowRun run_window(shell::WindowHost& host, fs::path const& data_dir, std::string const& url,
                            std::function<void(std::string const& id)> driver) {
  std::atomic<int> closed{0};
  std::thread drive([&] {
    std::string id = wait_window(MAIN_TITLE, ::getpid());
    EXPECT_FALSE(id.empty()) << "no main window appeared";
    // The window shows on the screen before it is stored in the host; the
    // page's own requests come later, from the UI loop.
    EXPECT_TRUE(wait_for([&] { return host.current_window() != nullptr; })) << "the window was never stored";
    if (!id.empty()) {
      driver(id);
      if (auto w = host.current_window(); w && !w->closed()) close_window(id);
    }
    // Whatever happened above, the UI loop must end.
    if (auto w = host.current_window(); w && !wait_for([&] { return w->closed(); }, 20)) w->close();
  });
  WindowRun run;
  run.shown = shell::run_main_window(host, data_dir, url, [&] { ++closed; });
  drive.join();
  run.closed_events = closed;
  return run;
}

}  // namespace vellomi::testing
