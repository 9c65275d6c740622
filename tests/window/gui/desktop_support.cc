/*
 * Lets tests watch and steer real windows by running xdotool, xwininfo and import and parsing
 * their output, by reading /proc, and by sending X events directly. Two fakes catch what a program
 * asks the desktop to open. FakeDesktop points the XDG variables of this process at a temporary
 * folder whose handler script appends to a log, so it must be set up before the desktop's
 * application list is first read. FakeFileManager answers D-Bus calls on a thread of its own and
 * shares its list with the test under a mutex.
 */
#include "gui/desktop_support.h"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/clock.h"
#include "core/text.h"
#include "platform/process.h"
#include "support/procs.h"
#include "support/sandbox.h"

namespace vellomi::testing {

// Reports failure through the result instead of throwing. The code stays -1 when the program
// cannot be started or runs past the timeout; in the latter case `out` keeps what was captured so
// far.
CommandResult run_command(std::vector<std::string> const& argv, double timeout) {
  CommandResult result;
  try {
    platform::SpawnOptions options;
    options.argv = argv;
    options.err = platform::SpawnOptions::Out::Null;
    options.stdin_null = true;
    auto child = platform::ChildProcess::spawn(options);
    auto captured = child.communicate(timeout);
    result.out = captured.out;
    // Incomplete output means the child may still be running, so its tree is killed rather than
    // waited for.
    if (!captured.complete) {
      child.kill_tree();
      return result;
    }
    result.code = child.wait();
  } catch (...) {
    result.code = -1;
  }
  return result;
}

std::vector<std::string> find_windows(std::string const& title_pattern, std::optional<int> pid) {
  // By default xdotool accepts a window that meets any one condition; --all makes the process and
  // the title both count.
  std::vector<std::string> argv = {"xdotool", "search", "--all", "--onlyvisible"};
  if (pid) argv.insert(argv.end(), {"--pid", std::to_string(*pid)});
  argv.insert(argv.end(), {"--name", title_pattern});
  std::vector<std::string> ids;
  // The exit code is not looked at: a failed search prints no ids and gives an empty list. Blank
  // pieces, such as the one after the last newline, are skipped.
  for (auto const& line : split(run_command(argv).out, "\n"))
    if (!trim(line).empty()) ids.push_back(trim(line));
  return ids;
}

// The polling lambda stores the id it finds, so after a timeout `id` is still empty and that is
// the answer.
std::string wait_window(std::string const& title_pattern, std::optional<int> pid, double seconds) {
  std::string id;
  wait_for(
      [&] {
        auto ids = find_windows(title_pattern, pid);
        if (!ids.empty()) id = ids.front();
        return !id.empty();
      },
      seconds);
  return id;
}

namespace {

// Reads the number after the first occurrence of the label: atoi skips the blanks and stops at the
// first non-digit, so "Width: 1000" gives 1000. The search is case-sensitive, which keeps "Border
// width:" from matching "Width:". A missing label gives -1.
int field(std::string const& text, std::string const& name) {
  auto at = text.find(name);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + name.size());
}

}  // namespace

std::optional<Geometry> window_geometry(std::string const& id) {
  auto r = run_command({"xwininfo", "-id", id});
  if (r.code != 0) return std::nullopt;
  return Geometry{field(r.out, "Absolute upper-left X:"), field(r.out, "Absolute upper-left Y:"),
                  field(r.out, "Width:"), field(r.out, "Height:")};
}

std::string window_title(std::string const& id) { return trim(run_command({"xdotool", "getwindowname", id}).out); }

// The root window defines the origin, hence 0, 0. If xwininfo fails, width and height are -1.
Geometry screen_geometry() {
  auto r = run_command({"xwininfo", "-root"});
  return Geometry{0, 0, field(r.out, "Width:"), field(r.out, "Height:")};
}

void close_window(std::string const& id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  // Base 0 takes both decimal ids, as xdotool prints them, and hexadecimal ones with 0x.
  Window window = std::stoul(id, nullptr, 0);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // That program then decides itself how to close; nothing is destroyed from here.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

std::optional<Rgb> screen_pixel(int x, int y) {
  auto r = run_command({"import", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                        "+repage", "-depth", "8", "ppm:-"});
  // P6 <w> <h> <max>, one white-space byte, then the samples.
  std::istringstream in(r.out);
  std::string magic;
  int w = 0, h = 0, max = 0;
  // A maximum of 255 means one byte per sample, which the three-byte read below relies on.
  if (!(in >> magic >> w >> h >> max) || magic != "P6" || w < 1 || h < 1 || max != 255) return std::nullopt;
  // Takes exactly one separator byte. Skipping white space instead would also swallow a first
  // sample of 10 or 32.
  in.get();
  char rgb[3];
  if (!in.read(rgb, 3)) return std::nullopt;
  // Plain char may be signed; without the cast a sample of 200 would come out as -56.
  return Rgb{static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
             static_cast<unsigned char>(rgb[2])};
}

// Joins two views of /proc: the process's descriptors give socket inodes, and the TCP tables give
// the port for an inode. A port listened on over both IPv4 and IPv6 is listed twice.
std::vector<int> listening_ports(int pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (auto const& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(e.path(), ec).string();
    // Cuts the number out of the link text: "socket:[12345]" has 14 characters, so 5 are taken
    // from position 8. A descriptor closed meanwhile gives an empty target and is passed over.
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<int> ports;
  for (auto table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Drops the column headings.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      // State 0A is LISTEN. The port is the hexadecimal part after the colon, so "0100007F:1F90"
      // gives 8080.
      if (state == "0A" && inodes.count(inode)) ports.push_back(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

std::vector<int> children_named(int parent, std::vector<std::string> const& prefixes) {
  std::vector<int> pids;
  for (int pid : live_children(parent)) {
    std::string comm = process_name(pid);
    for (auto const& prefix : prefixes)
      if (comm.rfind(prefix, 0) == 0) {
        pids.push_back(pid);
        // Keeps a child that matches several prefixes from being listed more than once.
        break;
      }
  }
  return pids;
}

// GLib refuses a relative path and returns null, which becomes an empty string here.
std::string file_uri(fs::path const& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

FakeDesktop& FakeDesktop::instance() {
  static FakeDesktop desktop;
  return desktop;
}

FakeDesktop::FakeDesktop() {
  // The random part keeps test processes running side by side out of each other's folder.
  root_ = fs::temp_directory_path() / ("vellomi-desktop-" + random_hex(10));
  log_ = root_ / "opened.log";
  auto handler = root_ / "handler";
  // The log path is written into the script itself, so the handler needs nothing from the
  // environment of whoever launches it.
  write_file(handler, "#!/bin/sh\n# Stands for the browser and the file manager.\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                          log_.string() + "'; done\n");
  fs::permissions(handler, fs::perms::owner_all);
  write_file(root_ / "data/applications/vellomi-test-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler.string() +
                 " %u\nNoDisplay=true\n"
                 "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;inode/directory;\n");
  // Completes a line of mimeapps.list, as in "text/html=vellomi-test-handler.desktop". The name
  // must equal that of the desktop file written above.
  std::string entry = "=vellomi-test-handler.desktop\n";
  write_file(root_ / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http" + entry +
                                                 "x-scheme-handler/https" + entry + "text/html" + entry +
                                                 "inode/directory" + entry);
  // Stays empty, so no system-wide mimeapps.list from the configuration folders can compete with
  // the defaults above.
  fs::create_directories(root_ / "config-dirs");
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root_ / "config-dirs").c_str(), 1);
  // The system's data folders stay for the media type database.
  ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
}

FakeDesktop::~FakeDesktop() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Before anything was opened the log does not exist, and the result is an empty list.
std::vector<std::string> FakeDesktop::opened() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Reads the log afresh after the wait, so the list may hold more than n lines, or fewer after a
// timeout.
std::vector<std::string> FakeDesktop::wait_opened(std::size_t n, double seconds) const {
  wait_for([&] { return opened().size() >= n; }, seconds);
  return opened();
}

void FakeDesktop::clear() const {
  std::error_code ec;
  // The handler's >> creates the file again on its next run.
  fs::remove(log_, ec);
}

// `m` guards `ready` and `shown`, which the serving thread writes and the test's thread reads.
// `context` must be declared before `loop`, which is built from it.
struct FakeFileManager::Impl {
  std::thread thread;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  mutable std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::vector<std::string> shown;

  static void on_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* uris = nullptr;
      gchar const* startup = nullptr;
      // The array comes back as an iterator that has to be freed; "&s" merely borrows the string
      // from params, so `startup` must not be.
      g_variant_get(params, "(as&s)", &uris, &startup);
      gchar* uri = nullptr;
      // The iterator loop frees the previous uri on each pass and the last one when it runs out,
      // so leaving it early would leak a string.
      std::lock_guard lock(self->m);
      while (g_variant_iter_loop(uris, "s", &uri)) self->shown.push_back(uri);
      g_variant_iter_free(uris);
    }
    // ShowFolders gets this empty reply too, though its URIs are not recorded. Without a reply a
    // waiting caller would hang until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_name(GDBusConnection*, gchar const*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->m);
    self->ready = true;
    self->cv.notify_all();
  }

  void serve() {
    // Must come before the object and the name are registered: GDBus delivers their callbacks to
    // the context that is the thread's default at that moment.
    g_main_context_push_thread_default(context);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    guint object = 0, name = 0;
    if (bus && node) {
      static GDBusInterfaceVTable const vtable = {on_call, nullptr, nullptr, {}};
      // Exported before the name is requested, so a client that sees the name finds the object
      // already there.
      object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
      name = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_name,
                                          nullptr, this, nullptr);
      g_main_loop_run(loop);
      g_bus_unown_name(name);
      g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    } else {
      // Without a bus or interface description there is nothing to serve; reporting ready anyway
      // spares the constructor its full wait.
      on_name(nullptr, nullptr, this);
    }
    if (bus) g_object_unref(bus);
    if (node) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
  }
};

FakeFileManager::FakeFileManager() : impl_(new Impl) {
  impl_->thread = std::thread([this] { impl_->serve(); });
  std::unique_lock lock(impl_->m);
  // The predicate covers a thread that became ready before the wait began. After 30 seconds the
  // constructor goes on regardless.
  impl_->cv.wait_for(lock, std::chrono::seconds(30), [this] { return impl_->ready; });
}

FakeFileManager::~FakeFileManager() {
  // Runs the quit call through the loop's own context, so serve() returns from g_main_loop_run and
  // does its own clean-up.
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  // serve() uses the loop and the context until it returns, so they may be released only after the
  // join.
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  delete impl_;
}

std::vector<std::string> FakeFileManager::shown() const {
  // Copies under the lock, since on_call may be appending on the other thread.
  std::lock_guard lock(impl_->m);
  return impl_->shown;
}

}  // namespace vellomi::testing
