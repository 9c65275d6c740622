/*
 * Opens addresses and files with the desktop's own programs, shows a file in its folder and names
 * the running executable. Paths first become file URIs; launch_uri then chooses between an opener
 * named in the environment, GLib's default handler and xdg-open. The GLib functions come from the
 * table that desktop::gio() returns, and a null table makes the request fail. Opener processes
 * that outlast their wait go into a guarded list, which the next opener run clears of finished
 * children.
 */
#include "platform/shell.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/desktop_libs.h"
#include "platform/environment.h"

namespace vellomi::platform {
namespace {

// A reply from the file manager should come at once; a missing or stuck one
// must not hold the request for long.
constexpr int SHOW_ITEMS_TIMEOUT_MS = 2500;

// The opener (xdg-open) hands the address on and ends at once, with status 0 only when
// something took it; one that runs longer has started the program itself.
constexpr auto OPENER_ANSWER = std::chrono::milliseconds(3000);
constexpr auto OPENER_POLL = std::chrono::milliseconds(20);

std::mutex g_openers_guard;
std::vector<GPid> g_openers;  // opener runs still going when last asked; reaped later

void reap_openers() {
  std::lock_guard lock(g_openers_guard);
  // waitpid with WNOHANG gives 0 for a child that is still running, and just that entry stays. A
  // reaped pid and an error such as ECHILD both drop the entry.
  std::erase_if(g_openers, [](GPid pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

std::optional<std::string> stand_in_opener() {
  auto named = environment_value(OPENER_ENV);
  if (!named || named->empty()) return std::nullopt;
  return named;
}

bool run_opener(std::string const& program, std::string const& uri) {
  reap_openers();
  desktop::Gio const* gio = desktop::gio();
  if (!gio) return false;
  gchar const* argv[] = {program.c_str(), uri.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD leaves the child to the waitpid loop below; without it GLib would reap the
  // process itself and the exit status would be lost.
  gboolean started = gio->spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                                   GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                   nullptr, nullptr, &pid, &error);
  gio->clear_error(&error);
  if (!started) return false;
  // An opener that exits with status 1 after 100 ms is noticed at the next 20 ms poll and gives
  // false; one still running after 3000 ms counts as success.
  auto deadline = std::chrono::steady_clock::now() + OPENER_ANSWER;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(OPENER_POLL);
  }
  // Still running, so the pid is kept for reap_openers(); otherwise the child would stay a zombie
  // after it ends.
  std::lock_guard lock(g_openers_guard);
  g_openers.push_back(pid);
  return true;
}

// Asks the desktop's default handler first, then xdg-open; the program that
// was started is never waited for.
bool launch_uri(std::string const& uri) {
  if (auto opener = stand_in_opener()) return run_opener(*opener, uri);
  desktop::Gio const* gio = desktop::gio();
  if (!gio) return false;
  GError* error = nullptr;
  if (gio->app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return true;
  gio->clear_error(&error);
  return run_opener("xdg-open", uri);
}

// Returns an empty string on failure, which the callers test before launching. Normalizing is
// purely textual: "/a/b/../c" becomes "/a/c" without a look at the disk.
std::string file_uri(std::filesystem::path const& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  desktop::Gio const* gio = desktop::gio();
  if (!gio) return {};
  gchar* uri = gio->filename_to_uri(absolute.lexically_normal().c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  gio->free(uri);
  return out;
}

bool show_items(std::string const& uri) {
  desktop::Gio const* gio = desktop::gio();
  if (!gio) return false;
  GError* error = nullptr;
  GDBusConnection* bus = gio->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    gio->clear_error(&error);
    return false;
  }
  GVariantBuilder uris;
  gio->variant_builder_init(&uris, gio->variant_type_checked("as"));
  gio->variant_builder_add(&uris, "s", uri.c_str());
  // The "(ass)" arguments are the array of URIs and an empty startup id. The call takes over the
  // floating variant, so only the reply and the bus need releasing here.
  GVariant* reply = gio->dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                gio->variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                SHOW_ITEMS_TIMEOUT_MS, nullptr, &error);
  // Does nothing when no error was set, so success and failure share this cleanup.
  gio->clear_error(&error);
  gio->object_unref(bus);
  if (!reply) return false;
  gio->variant_unref(reply);
  return true;
}

}  // namespace

bool desktop_session() {
  if (stand_in_opener()) return true;
  for (char const* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    auto value = environment_value(name);
    // A variable that is set but empty counts as no display.
    if (value && !value->empty()) return true;
  }
  return false;
}

bool open_url(std::string const& url) {
  try {
    return !url.empty() && launch_uri(url);
  } catch (...) {
    return false;
  }
}

bool open_path(std::filesystem::path const& path) {
  try {
    auto uri = file_uri(path);
    return !uri.empty() && launch_uri(uri);
  } catch (...) {
    return false;
  }
}

bool reveal_file(std::filesystem::path const& file) {
  try {
    auto uri = file_uri(file);
    if (uri.empty()) return false;
    // A stand-in opener stands for the whole desktop, its file manager too.
    if (!stand_in_opener() && show_items(uri)) return true;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec).lexically_normal();
    // Without a file manager reply the folder itself is opened, with no file selected:
    // "/tmp/a.txt" opens "/tmp".
    return !ec && open_path(absolute.parent_path());
  } catch (...) {
    return false;
  }
}

// Reads the link the kernel keeps for the running process; an empty path means it could not be
// read.
std::filesystem::path self_program() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

}  // namespace vellomi::platform
