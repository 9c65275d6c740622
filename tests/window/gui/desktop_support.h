#pragma once
// Helpers for tests that show real windows on the test's own X server
// (own_display.sh): finding windows, reading their geometry and pixels,
// closing them as a window manager would, and a fake desktop whose default
// handler and file manager record what they were asked to open.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellomi::testing {

namespace fs = std::filesystem;

struct CommandResult {
  int code = -1;
  std::string out;
};
CommandResult run_command(std::vector<std::string> const& argv, double timeout = 60);

// Visible top-level windows whose title fully matches the pattern (an
// extended regular expression), optionally only those of one process.
std::vector<std::string> find_windows(std::string const& title_pattern, std::optional<int> pid = std::nullopt);
// The first such window within `seconds`, or "".
std::string wait_window(std::string const& title_pattern, std::optional<int> pid = std::nullopt,
                        double seconds = 60);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> window_geometry(std::string const& id);
std::string window_title(std::string const& id);
Geometry screen_geometry();

// Sends WM_DELETE_WINDOW, what a window manager's close button does.
void close_window(std::string const& id);

struct Rgb {
  int r = 0, g = 0, b = 0;
};
// One pixel of the screen, read back from a screenshot.
std::optional<Rgb> screen_pixel(int x, int y);

// TCP ports on which the process listens (from /proc).
std::vector<int> listening_ports(int pid);
// Live children of a process whose name (comm) begins with one of the prefixes.
std::vector<int> children_named(int parent, std::vector<std::string> const& prefixes);

// The user's default handler for web addresses, HTML files and folders is a
// script that appends each argument it gets as a line to log(); set up once
// per process (the desktop's application list is read once).
class FakeDesktop {
 public:
  static FakeDesktop& instance();
  fs::path const& log() const { return log_; }
  std::vector<std::string> opened() const;
  // Waits until at least n lines were logged.
  std::vector<std::string> wait_opened(std::size_t n, double seconds = 30) const;
  void clear() const;

 private:
  FakeDesktop();
  // Removes its folder when the process ends normally.
  ~FakeDesktop();
  fs::path root_, log_;
};

// Owns org.freedesktop.FileManager1 on the session bus while it lives and
// records the URIs of each ShowItems call.
class FakeFileManager {
 public:
  FakeFileManager();
  ~FakeFileManager();
  FakeFileManager(FakeFileManager const&) = delete;
  FakeFileManager& operator=(FakeFileManager const&) = delete;
  std::vector<std::string> shown() const;

  struct Impl;

 private:
  Impl* impl_;
};

// A file URI as GIO writes it.
std::string file_uri(fs::path const& path);

}  // namespace vellomi::testing
