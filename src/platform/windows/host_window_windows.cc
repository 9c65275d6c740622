/*
 * Keeps at most one notification-area icon for a host window, shows balloons through it and takes
 * it away again. Adding, notifying and removing share the host and icon handles under one mutex,
 * and a non-null g_tray_host is what marks an icon as present. The shell knows the icon by window
 * and id, so later calls rebuild that pair from the stored host.
 */
#include "platform/windows/host_window.h"

#include <shellapi.h>

#include <algorithm>
#include <mutex>

#include "platform/windows/wide_text.h"

namespace vellomi::platform::windows {
namespace {

constexpr UINT TRAY_ID = 1;

std::mutex g_tray_guard;
HWND g_tray_host = nullptr;  // the window the icon belongs to; none without an icon
HICON g_tray_icon = nullptr;

NOTIFYICONDATAW icon_data(HWND host) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = host;
  data.uID = TRAY_ID;
  return data;
}

// Copies as much of text as fits, always ending the field.
template <std::size_t N>
void put(wchar_t (&field)[N], std::wstring const& text) {
  // One unit is kept for the terminator: szTip holds 128, so a 200-unit tip keeps its first 127.
  std::size_t n = std::min(text.size(), N - 1);
  text.copy(field, n);
  field[n] = L'\0';
}

}  // namespace

UINT show_page_message() {
  // Processes that register the same string get the same number, which lets a second instance post
  // it to the first one's window.
  static UINT const message = ::RegisterWindowMessageW(L"VellomiShowPage");
  return message;
}

HICON app_icon(int size) {
  auto icon = static_cast<HICON>(
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  if (icon) return icon;
  return static_cast<HICON>(::LoadImageW(nullptr, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, LR_SHARED));
}

bool add_tray_icon(HWND host, std::wstring const& tip) {
  std::lock_guard lock(g_tray_guard);
  // A repeated add reports success but keeps the first host and tip.
  if (g_tray_host) return true;
  HICON icon = app_icon(::GetSystemMetrics(SM_CXSMICON));
  NOTIFYICONDATAW data = icon_data(host);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = TRAY_CALLBACK;
  data.hIcon = icon;
  put(data.szTip, tip);
  if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
    if (icon) ::DestroyIcon(icon);
    return false;
  }
  // The version whose callbacks carry the menu's key and mouse events alike.
  data.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &data);
  // Stored only once the shell has accepted the icon, so a failed add can be tried again.
  g_tray_host = host;
  g_tray_icon = icon;
  return true;
}

void remove_tray_icon() {
  std::lock_guard lock(g_tray_guard);
  if (!g_tray_host) return;
  NOTIFYICONDATAW data = icon_data(g_tray_host);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  if (g_tray_icon) ::DestroyIcon(g_tray_icon);
  g_tray_host = nullptr;
  g_tray_icon = nullptr;
}

bool tray_balloon(std::string const& title, std::string const& body) {
  std::lock_guard lock(g_tray_guard);
  if (!g_tray_host) return false;
  NOTIFYICONDATAW data = icon_data(g_tray_host);
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  data.hBalloonIcon = g_tray_icon;
  put(data.szInfoTitle, widen(title));
  put(data.szInfo, widen(body));
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

}  // namespace vellomi::platform::windows
