#pragma once
// The program's host window in browser mode (the small window), known to
// other processes by its class: the uninstaller asks it to close with
// WM_CLOSE, a second start asks it to open the page again. It also owns the
// notification-area icon. Private to the Windows backend.
#include <windows.h>

#include <string>

namespace vellomi::platform::windows {

inline constexpr wchar_t HOST_WINDOW_CLASS[] = L"VellomiHostWindow";

// The message a second start posts to the host window: open the page again.
UINT show_page_message();

// The program's own icon (resource 1) at the given size, else the system's.
HICON app_icon(int size);

// The notification-area icon of the host window, added by the host window's
// thread; the balloon may be asked for from any thread.
inline constexpr UINT TRAY_CALLBACK = WM_APP + 40;
bool add_tray_icon(HWND host, std::wstring const& tip);
void remove_tray_icon();
// False when there is no icon to show it from.
bool tray_balloon(std::string const& title, std::string const& body);

}  // namespace vellomi::platform::windows
