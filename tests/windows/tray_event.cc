// Stands for the notification area: hands the running program's host window
// the event the shell sends when the user acts on its icon ("menu": the
// right click that opens the icon's menu, "select": the left click). Wine
// under Xvfb has no notification area of its own to click on; the menu the
// event opens is the program's real one.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include "platform/windows/host_window.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tray_event menu|select\n");
    return 2;
  }
  HWND host = ::FindWindowW(vellomi::platform::windows::HOST_WINDOW_CLASS, nullptr);
  if (!host) {
    std::fprintf(stderr, "no host window\n");
    return 1;
  }
  UINT event = std::wcscmp(argv[1], L"menu") == 0 ? WM_CONTEXTMENU : NIN_SELECT;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(host, &pid);
  ::AllowSetForegroundWindow(pid);
  // NOTIFYICON_VERSION_4: the anchor point in wParam, the event and the icon's ID in lParam.
  WPARAM at = MAKEWPARAM(200, 200);
  return ::PostMessageW(host, vellomi::platform::windows::TRAY_CALLBACK, at, MAKELPARAM(event, 1)) ? 0 : 1;
}
