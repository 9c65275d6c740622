#include "platform/stop_signal.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "core/errors.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {
namespace {

std::mutex g_guard;
bool g_installed = false;
HANDLE g_event = nullptr;
std::atomic<int> g_signal{0};

// The console's requests as the signal numbers the callers know.
BOOL WINAPI on_console_event(DWORD type) {
  int sig = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
  int none = 0;
  g_signal.compare_exchange_strong(none, sig);
  ::SetEvent(g_event);
  // Closing the console window or logging off ends the process as soon as
  // this returns; the main thread has been woken to shut down in the meantime.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) ::Sleep(5000);
  return TRUE;
}

}  // namespace

StopSignalHandlers::StopSignalHandlers() {
  std::lock_guard lock(g_guard);
  if (g_installed) throw OSError("stop signal handlers are already installed");
  g_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_event) throw OSError("CreateEvent: " + windows::system_text(::GetLastError()));
  g_signal = 0;
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
    DWORD err = ::GetLastError();
    ::CloseHandle(g_event);
    g_event = nullptr;
    throw OSError("SetConsoleCtrlHandler: " + windows::system_text(err));
  }
  g_installed = true;
}

StopSignalHandlers::~StopSignalHandlers() {
  std::lock_guard lock(g_guard);
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  ::CloseHandle(g_event);
  g_event = nullptr;
  g_installed = false;
}

int wait_for_stop_signal() {
  HANDLE event;
  {
    std::lock_guard lock(g_guard);
    if (!g_installed) throw RuntimeError("no stop signal handlers are installed");
    event = g_event;
  }
  if (::WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0)
    throw OSError("WaitForSingleObject: " + windows::system_text(::GetLastError()));
  return g_signal.load();
}

bool stop_requested() { return g_signal.load() != 0; }

}  // namespace vellomi::platform
