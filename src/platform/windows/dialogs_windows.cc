/*
 * Shows the native Windows message box and the file and folder pickers, and runs the small window
 * with its optional notification-area icon. ui_available is the gate: the pickers and
 * run_small_window call it first and throw when it fails. run_small_window keeps the window's
 * state on its stack, passes its address to small_window_proc through the creation parameter, and
 * pumps messages until the window's destruction posts the quit message. Buttons, menu items, the
 * icon and a second start's message all arrive in that procedure, which opens the page or destroys
 * the window.
 */
#include "platform/dialogs.h"

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/errors.h"
#include "core/utf8_path.h"
#include "platform/notifier.h"
#include "platform/windows/host_window.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {
namespace {

// The small window is the program's host window in browser mode.
constexpr wchar_t const* SMALL_WINDOW_CLASS = windows::HOST_WINDOW_CLASS;
constexpr UINT_PTR RELEASE_TOPMOST_TIMER = 1;
constexpr int BUTTON_ID = 1;
constexpr int OPEN_BUTTON_ID = 2;
// The notification-area menu's items; the menu sends them as WM_COMMAND.
constexpr int MENU_OPEN = 10;
constexpr int MENU_QUIT = 11;
// DWMWA_USE_IMMERSIVE_DARK_MODE; Windows 10 before 20H1 knew it as 19.
constexpr DWORD DARK_MODE_ATTRIBUTE = 20;
constexpr DWORD OLD_DARK_MODE_ATTRIBUTE = 19;

// Stays true after the first successful probe, so later ui_available() calls return at once.
bool g_ui_started = false;
// Remembered for a small window made after prefer_dark_theme(), which itself reaches just the
// windows that already exist.
bool g_dark = false;

// COM for the shell's dialogs, on the calling thread for this scope.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    // Only a successful CoInitializeEx may be balanced. S_FALSE (already initialised) is a success
    // and counts; RPC_E_CHANGED_MODE is a failure and must not be undone here.
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(ComScope const&) = delete;
  ComScope& operator=(ComScope const&) = delete;

 private:
  HRESULT hr_;
};

// Owns one COM reference and releases it at the end of the scope. It cannot be copied, since a
// copy without AddRef would release twice.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(ComPtr const&) = delete;
  ComPtr& operator=(ComPtr const&) = delete;
  // Hands the raw slot to a creating call without releasing what it holds, so use it only while
  // the pointer is empty.
  T** out() { return &p_; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

void set_dark(HWND hwnd) {
  BOOL on = TRUE;
  if (FAILED(::DwmSetWindowAttribute(hwnd, DARK_MODE_ATTRIBUTE, &on, sizeof on)))
    ::DwmSetWindowAttribute(hwnd, OLD_DARK_MODE_ATTRIBUTE, &on, sizeof on);
}

BOOL CALLBACK darken_own_window(HWND hwnd, LPARAM) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  // EnumWindows walks the top-level windows of other processes too, hence the check of the process
  // ID.
  if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(hwnd)) set_dark(hwnd);
  // TRUE asks for the next window; FALSE would end the enumeration here.
  return TRUE;
}

// Lives on run_small_window's stack for the whole message loop. The texts must be set before
// CreateWindowExW, because WM_CREATE reads them during that call; the font and icons are made
// there and freed in WM_DESTROY.
struct SmallWindowState {
  std::wstring text;
  std::wstring button;
  std::wstring open_button;
  // Points into the caller's SmallWindow, which stays alive because run_small_window does not
  // return before the loop ends.
  std::function<void()> const* on_open = nullptr;
  std::wstring tray_tip;
  std::wstring tray_quit;
  HFONT font = nullptr;
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;
};

void open_page(SmallWindowState const* state) {
  if (!state || !state->on_open || !*state->on_open) return;
  // An exception must not leave through the window procedure, whose caller is system code.
  try {
    (*state->on_open)();
  } catch (...) {
    // The window stays; the user can try again.
  }
}

// Blocks until the menu closes; the choice then reaches small_window_proc as WM_COMMAND. The
// WM_NULL posted afterwards belongs with SetForegroundWindow: without it the next menu may vanish
// as soon as it opens. An empty tray_quit falls back to the window button's label. The caller
// makes sure state is not null.
void show_tray_menu(HWND hwnd, SmallWindowState const* state, POINT at) {
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return;
  if (!state->open_button.empty()) {
    ::AppendMenuW(menu, MF_STRING, MENU_OPEN, state->open_button.c_str());
    ::SetMenuDefaultItem(menu, MENU_OPEN, FALSE);
  }
  ::AppendMenuW(menu, MF_STRING, MENU_QUIT, state->tray_quit.empty() ? state->button.c_str() : state->tray_quit.c_str());
  // The menu closes when the user clicks elsewhere only while its owner is in front.
  ::SetForegroundWindow(hwnd);
  ::TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, hwnd, nullptr);
  ::PostMessageW(hwnd, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
}

LRESULT CALLBACK small_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_CREATE stores it, because WM_NCCREATE and a few others come earlier.
  auto* state = reinterpret_cast<SmallWindowState*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      state = static_cast<SmallWindowState*>(cs->lpCreateParams);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      RECT rc{};
      ::GetClientRect(hwnd, &rc);
      int const w = rc.right - rc.left, h = rc.bottom - rc.top;
      // The label ends at h - 50, which leaves 6 pixels above the button row at h - 44.
      HWND label = ::CreateWindowExW(0, L"STATIC", state->text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER, 16, 8,
                                     w - 32, h - 58, hwnd, nullptr, cs->hInstance, nullptr);
      // "끝내기" stays the default button; "화면 열기" goes to its left.
      bool const two = !state->open_button.empty();
      // With a client width of 400, two buttons start at 74 and 206, each 120 wide with 12 between
      // them; a single button starts at 140.
      int const quit_x = two ? w / 2 + 6 : (w - 120) / 2;
      HWND button = ::CreateWindowExW(0, L"BUTTON", state->button.c_str(),
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, quit_x, h - 44, 120,
                                      30, hwnd, reinterpret_cast<HMENU>(BUTTON_ID), cs->hInstance, nullptr);
      HWND open = nullptr;
      if (two)
        open = ::CreateWindowExW(0, L"BUTTON", state->open_button.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                                 w / 2 - 126, h - 44, 120, 30, hwnd, reinterpret_cast<HMENU>(OPEN_BUTTON_ID),
                                 cs->hInstance, nullptr);
      NONCLIENTMETRICSW metrics{};
      metrics.cbSize = sizeof metrics;
      if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        state->font = ::CreateFontIndirectW(&metrics.lfMessageFont);
      // Without a font the controls keep the old system font and the window still works. The font
      // must outlive them, so it is deleted only in WM_DESTROY.
      if (state->font) {
        for (HWND child : {label, button, open})
          if (child) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), TRUE);
      }
      // WM_SETICON does not take ownership, so both handles are kept in the state to be destroyed
      // with the window.
      state->big_icon = windows::app_icon(::GetSystemMetrics(SM_CXICON));
      state->small_icon = windows::app_icon(::GetSystemMetrics(SM_CXSMICON));
      if (state->big_icon) ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state->big_icon));
      if (state->small_icon) ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state->small_icon));
      if (!state->tray_tip.empty()) windows::add_tray_icon(hwnd, state->tray_tip);
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case BUTTON_ID:
        case MENU_QUIT:
          ::DestroyWindow(hwnd);
          break;
        case OPEN_BUTTON_ID:
        case MENU_OPEN:
          open_page(state);
          break;
      }
      return 0;
    case windows::TRAY_CALLBACK:
      switch (LOWORD(lp)) {
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP: {
          // The casts to short keep the sign on monitors left of or above the primary one: 0xFFF6
          // means -10, not 65526.
          POINT at{static_cast<short>(LOWORD(wp)), static_cast<short>(HIWORD(wp))};
          if (LOWORD(lp) == WM_RBUTTONUP) ::GetCursorPos(&at);
          if (state) show_tray_menu(hwnd, state, at);
          break;
        }
        case NIN_SELECT:
        case NIN_KEYSELECT:
        case WM_LBUTTONDBLCLK:
          open_page(state);
          break;
      }
      return 0;
    case WM_TIMER:
      // A window timer repeats until killed, so the first tick ends it. run_small_window sets it
      // even when topmost_ms is zero or less, as 1 ms, so the window always gives up its topmost
      // place.
      if (wp == RELEASE_TOPMOST_TIMER) {
        ::KillTimer(hwnd, RELEASE_TOPMOST_TIMER);
        ::SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      }
      return 0;
    // The quit button and menu item come here through DestroyWindow, and WM_CLOSE through
    // DefWindowProcW, so cleanup belongs here and not in those branches. The state is still valid:
    // the loop ends only after the quit message posted below.
    case WM_DESTROY:
      windows::remove_tray_icon();
      if (state && state->font) ::DeleteObject(state->font);
      for (HICON icon : {state ? state->big_icon : nullptr, state ? state->small_icon : nullptr})
        if (icon) ::DestroyIcon(icon);
      ::PostQuitMessage(0);
      return 0;
    // show_page_message() is a run-time value and cannot be a case label. The test against 0
    // matters because WM_NULL is 0, and show_tray_menu posts one.
    default:
      // A second start of the program asks for the page again.
      if (msg == windows::show_page_message() && msg != 0) {
        open_page(state);
        return 0;
      }
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

// Only success is remembered; after a failure the next call probes again. The application ID is
// set on the way to the first success, so before a picker or the small window can appear.
bool ui_available() {
  if (g_ui_started) return true;
  // A desktop to draw on: without one (a service, a display-less Wine)
  // even a hidden window cannot be made.
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!probe) return false;
  ::DestroyWindow(probe);
  HDC screen = ::GetDC(nullptr);
  if (!screen) return false;
  ::ReleaseDC(nullptr, screen);
  // The taskbar and the notices group under the ID the installer's shortcut carries.
  ::SetCurrentProcessExplicitAppUserModelID(windows::widen(DESKTOP_APP_ID).c_str());
  g_ui_started = true;
  return true;
}

void prefer_dark_theme() {
  // A call made before ui_available() has succeeded is dropped, not remembered, so it has to come
  // after it.
  if (!g_ui_started) return;
  g_dark = true;
  ::EnumWindows(darken_own_window, 0);
}

// Blocks until the user dismisses the box. It skips ui_available(): a result of 0 means the box
// could not be shown, and the text then goes to standard error. Exceptions, including those of the
// text conversion, end here.
void show_info_box(std::string const& title, std::string const& text) {
  try {
    // MB_OK with MB_ICONINFORMATION; no owner window.
    if (::MessageBoxW(nullptr, windows::widen(text).c_str(), windows::widen(title).c_str(),
                      MB_OK | MB_ICONINFORMATION) != 0)
      return;
    std::cerr << text << std::endl;
  } catch (...) {
  }
}

namespace {

// One run of the shell's open dialog with these options, starting in
// `folder` with `file_name` filled in (either may be empty); the chosen
// path, or none when cancelled. `what` names the dialog in a failure.
std::optional<std::string> run_open_dialog(char const* what, FILEOPENDIALOGOPTIONS wanted, std::string const& title,
                                           std::filesystem::path const& folder, std::filesystem::path const& file_name) {
  if (!ui_available()) throw RuntimeError(std::string("no display for the ") + what);
  // Declared before the COM pointers so that it is destroyed after them; their Release calls need
  // COM still initialised.
  ComScope com;
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.out()))))
    throw RuntimeError(std::string("the ") + what + " cannot be created");
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Adds to the dialog's default options instead of replacing them.
  dialog->SetOptions(options | wanted);
  dialog->SetTitle(windows::widen(title).c_str());
  // A folder the shell cannot resolve, such as a deleted one, is no error; the dialog then picks
  // its own starting place.
  if (!folder.empty()) {
    ComPtr<IShellItem> start;
    if (SUCCEEDED(::SHCreateItemFromParsingName(folder.wstring().c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(start.out()))))
      dialog->SetFolder(start.get());
  }
  if (!file_name.empty()) dialog->SetFileName(file_name.wstring().c_str());
  if (FAILED(dialog->Show(nullptr))) return std::nullopt;  // cancelled
  ComPtr<IShellItem> chosen;
  if (FAILED(dialog->GetResult(chosen.out()))) return std::nullopt;
  wchar_t* path = nullptr;
  // Items without a file system path fail here; FOS_FORCEFILESYSTEM, which both callers pass,
  // keeps them from being chosen. The returned string is the caller's to free, after narrow has
  // made its copy.
  if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::string out = windows::narrow(path);
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::string> choose_folder(std::string const& title, std::string const& initial) {
  std::filesystem::path folder = initial.empty() ? std::filesystem::path() : path_from_utf8(initial);
  return run_open_dialog("folder dialog", FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST, title, folder, {});
}

std::optional<std::string> choose_file(std::string const& title, std::string const& initial) {
  std::filesystem::path folder, file_name;
  if (!initial.empty()) {
    std::error_code ec;
    std::filesystem::path start_path = path_from_utf8(initial);
    // The error_code form does not throw, so a missing path simply counts as no file and is tried
    // as a folder. An existing C:\a\b.txt gives folder C:\a and name b.txt.
    bool const is_file = std::filesystem::is_regular_file(start_path, ec);
    folder = is_file ? start_path.parent_path() : start_path;
    if (is_file) file_name = start_path.filename();
  }
  return run_open_dialog("file dialog", FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST, title, folder,
                         file_name);
}

// Blocks the calling thread, which owns the window and handles its messages, until the window is
// destroyed.
void run_small_window(SmallWindow const& window) {
  if (!ui_available()) throw RuntimeError("no display for the window");
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = small_window_proc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // A system colour given as a class brush is its index plus one, so that index 0 differs from a
  // null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = SMALL_WINDOW_CLASS;
  ::RegisterClassExW(&wc);  // fails harmlessly when already registered

  SmallWindowState state;
  state.text = windows::widen(window.text);
  state.button = windows::widen(window.button_label);
  state.open_button = windows::widen(window.open_label);
  state.on_open = &window.on_open;
  state.tray_tip = windows::widen(window.tray_tip);
  state.tray_quit = windows::widen(window.tray_quit_label);
  DWORD const style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // The requested size is the client area. AdjustWindowRectEx moves left and top below zero, so
  // the outer size is the difference of the edges, not right and bottom alone.
  RECT frame{0, 0, window.width, window.height};
  ::AdjustWindowRectEx(&frame, style, FALSE, WS_EX_TOPMOST);
  int const w = frame.right - frame.left, h = frame.bottom - frame.top;
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Adding work.left centres the window beside a taskbar docked on the left: a work area from 60
  // to 1920 and a width of 400 give 60 + 730 = 790.
  int const x = work.left + (work.right - work.left - w) / 2;
  int const y = work.top + (work.bottom - work.top - h) / 2;
  HWND hwnd = ::CreateWindowExW(WS_EX_TOPMOST, SMALL_WINDOW_CLASS, windows::widen(window.title).c_str(), style, x,
                                y, w, h, nullptr, nullptr, instance, &state);
  if (!hwnd) throw RuntimeError("the window cannot be created: " + windows::system_text(::GetLastError()));
  // Done before ShowWindow, so the title bar does not appear light first.
  if (g_dark) set_dark(hwnd);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::SetForegroundWindow(hwnd);
  // Above the browser that opens at the same moment, then an ordinary window.
  ::SetTimer(hwnd, RELEASE_TOPMOST_TIMER, static_cast<UINT>(window.topmost_ms > 0 ? window.topmost_ms : 1), nullptr);
  MSG msg;
  // GetMessageW returns 0 for the quit message and -1 for an error; the comparison ends the loop
  // on both.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Gives the buttons Tab and Enter handling as in a dialog. A message it has processed must not
    // be dispatched again.
    if (::IsDialogMessageW(hwnd, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace vellomi::platform
