#include "platform/instance_lock.h"

#include <windows.h>

#include <cstdint>

#include "core/errors.h"
#include "core/utf8_path.h"
#include "platform/windows/host_window.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {
namespace {

// Kernel handles have 32 significant bits on 64-bit Windows, so the lock's
// int holds one as it is.
int to_int(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }
HANDLE to_handle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

}  // namespace

// The host window of the instance that holds the mutex; its own thread
// opens the page, and may bring the browser to the front on our behalf.
bool ask_instance_to_show(std::string const&) {
  HWND host = ::FindWindowW(windows::HOST_WINDOW_CLASS, nullptr);
  UINT const message = windows::show_page_message();
  if (!host || message == 0) return false;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(host, &pid);
  if (pid) ::AllowSetForegroundWindow(pid);
  return ::PostMessageW(host, message, 0, 0) != FALSE;
}

// A named mutex needs no file; the path only names the mutex for messages.
std::filesystem::path instance_lock_path(std::filesystem::path const&, std::string const& name) {
  return path_from_utf8("Local\\" + name);
}

std::optional<InstanceLock> InstanceLock::try_acquire(std::filesystem::path const& folder, std::string const& name) {
  std::wstring wname = windows::widen("Local\\" + name);
  HANDLE h = ::CreateMutexW(nullptr, FALSE, wname.c_str());
  DWORD err = ::GetLastError();
  if (!h) throw OSError("cannot create the mutex " + name + ": " + windows::system_text(err));
  if (err == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    return std::nullopt;
  }
  // Not inheritable: a child (yt-dlp) must not keep the mutex alive.
  ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  return InstanceLock(to_int(h), instance_lock_path(folder, name));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) ::CloseHandle(to_handle(fd_));
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ != -1) ::CloseHandle(to_handle(fd_));
}

}  // namespace vellomi::platform
