/*
 * Shows the small always-dark update window with a heading, version line, progress bar, status and
 * one button, and runs its message loop on the calling thread. Window messages reach proc(), which
 * finds the object through the window's user data and passes shown, tick and skip events to the
 * caller's handlers; these answer through the UpdateWindowControl methods. After a change,
 * mirror() copies the visible state into g_view, which other threads read under g_guard. A
 * handler's exception closes the window and is thrown again from run() once the loop has ended.
 */
#include "platform/update_window.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <mutex>

#include "core/errors.h"
#include "platform/windows/host_window.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {
namespace {

constexpr wchar_t CLASS_NAME[] = L"VellomiUpdateWindow";
constexpr UINT_PTR TICK_TIMER = 1;
constexpr UINT_PTR RELEASE_TIMER = 2;
constexpr UINT_PTR CLOSE_TIMER = 3;
constexpr int BUTTON_ID = 1;
// Posted by close_after() to close the window from the message loop.
constexpr UINT CLOSE_NOW = WM_APP + 1;
constexpr int MARGIN = 24;

// COLORREF keeps red in its lowest byte, so a 0xRRGGBB literal has to be taken apart: 0x2563EB
// becomes RGB(37, 99, 235).
constexpr COLORREF hex(unsigned v) { return RGB((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff); }
constexpr COLORREF BG = hex(0x04060A);
constexpr COLORREF PANEL = hex(0x0F1420);
constexpr COLORREF PANEL2 = hex(0x151B26);
constexpr COLORREF LINE = hex(0x1B2230);
constexpr COLORREF FILL = hex(0x2563EB);
constexpr COLORREF HAIR = hex(0xA9B7CC);
constexpr COLORREF DATA = hex(0x8FB6C9);
constexpr COLORREF TEXT = hex(0xF4F7FA);
constexpr COLORREF DIM = hex(0xC3CEDA);
constexpr COLORREF BAD = hex(0xFFB3AE);

void fill(HDC dc, RECT const& r, COLORREF colour) {
  HBRUSH brush = ::CreateSolidBrush(colour);
  ::FillRect(dc, &r, brush);
  ::DeleteObject(brush);
}

// FrameRect draws its 1-pixel border inside the rectangle, so the outline takes no extra room.
void outline(HDC dc, RECT const& r, COLORREF colour) {
  HBRUSH brush = ::CreateSolidBrush(colour);
  ::FrameRect(dc, &r, brush);
  ::DeleteObject(brush);
}

// Turns points into pixels at the screen's density: 10 points at 96 dpi give 13. The negative
// height asks for that character height, without the internal leading. The caller owns the font.
HFONT make_font(wchar_t const* face, int points, bool bold, BYTE charset, BYTE pitch) {
  HDC screen = ::GetDC(nullptr);
  int const dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  // A missing face falls back to the system's choice for the character set.
  return ::CreateFontW(-::MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       pitch, face);
}

// Empty text still gets the height of a line, so a blank row keeps its place in the layout.
// Without a screen DC the size is 0 by 0.
SIZE measure(HFONT font, std::wstring const& text) {
  SIZE size{0, 0};
  HDC screen = ::GetDC(nullptr);
  if (!screen) return size;
  HGDIOBJ old = ::SelectObject(screen, font);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(screen, &tm);
  if (!text.empty()) ::GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
  size.cy = std::max<LONG>(size.cy, tm.tmHeight);
  ::SelectObject(screen, old);
  ::ReleaseDC(nullptr, screen);
  return size;
}

class Win32UpdateWindow;
// The open window and what it shows, for update_window_view() from any thread.
std::mutex g_guard;
// Null while no window is open; g_view counts only while this is set. Both are guarded by g_guard.
HWND g_hwnd = nullptr;
UpdateWindowView g_view;

class Win32UpdateWindow final : public UpdateWindowControl {
 public:
  // Fonts must exist before run(), because layout() measures with them while the window is still
  // being created.
  Win32UpdateWindow(UpdateWindowSpec const& spec, UpdateWindowHandlers const& handlers)
      : spec_(spec), handlers_(handlers) {
    // Text with Hangul asks for its character set, so a stand-in face still
    // has the letters (Consolas has none); the version line is Latin only.
    BYTE const prose = DEFAULT_PITCH | FF_DONTCARE, mono = FIXED_PITCH | FF_MODERN;
    heading_font_ = make_font(L"맑은 고딕", 13, true, HANGUL_CHARSET, prose);
    ui_font_ = make_font(L"맑은 고딕", 10, false, HANGUL_CHARSET, prose);
    version_font_ = make_font(L"Consolas", 11, false, DEFAULT_CHARSET, mono);
    mono_font_ = make_font(L"Consolas", 10, false, HANGUL_CHARSET, mono);
    status_ = windows::widen(spec.status);
  }
  ~Win32UpdateWindow() override {
    for (HFONT f : {heading_font_, ui_font_, version_font_, mono_font_})
      if (f) ::DeleteObject(f);
    if (icon_) ::DestroyIcon(icon_);
  }
  Win32UpdateWindow(Win32UpdateWindow const&) = delete;
  Win32UpdateWindow& operator=(Win32UpdateWindow const&) = delete;

  void set_fraction(double fraction) override {
    // Only the lower end is held here; paint() caps the bar at full width, while the mirrored view
    // keeps a value above 1.
    fraction_ = std::max(0.0, fraction);
    invalidate(track_);
    mirror();
  }

  void set_status(std::string const& text, StatusTone tone) override {
    status_ = windows::widen(text);
    tone_ = tone;
    invalidate(status_box_);
    mirror();
  }

  // Paints the invalidated parts at once, so a handler that keeps the loop busy can still show its
  // progress.
  void repaint() override {
    if (hwnd_) ::UpdateWindow(hwnd_);
  }

  void stop_ticking() override {
    // A tick already in the queue can arrive after KillTimer; proc() checks this flag and drops
    // it.
    ticking_ = false;
    if (hwnd_) ::KillTimer(hwnd_, TICK_TIMER);
    mirror();
  }

  // Even without a delay the closing is posted, not done here, so the handler that asked for it
  // returns to a window that still exists. A second call with a delay restarts the same timer.
  void close_after(int milliseconds) override {
    if (!hwnd_) return;
    if (milliseconds <= 0)
      ::PostMessageW(hwnd_, CLOSE_NOW, 0, 0);
    else
      ::SetTimer(hwnd_, CLOSE_TIMER, static_cast<UINT>(milliseconds), nullptr);
  }

  // Blocks until the window is destroyed. The order matters: the window is created and published
  // before on_shown runs, and ticks start only after that.
  void run() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = CLASS_NAME;
    ::RegisterClassExW(&wc);  // fails harmlessly when already registered

    // No WS_THICKFRAME, so the user cannot resize the window and one layout at creation is enough.
    DWORD const style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // Starts as the wanted client area and is then grown by the caption and borders.
    RECT frame{0, 0, UPDATE_WINDOW_WIDTH, UPDATE_WINDOW_HEIGHT};
    ::AdjustWindowRectEx(&frame, style, FALSE, WS_EX_TOPMOST);
    int const w = frame.right - frame.left, h = frame.bottom - frame.top;
    int const sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
    WindowPlace at{CW_USEDEFAULT, CW_USEDEFAULT};
    if (sw > 0 && sh > 0) at = update_window_place(sw, sh);
    // WM_CREATE is handled inside this call, and the last argument is how proc() receives the
    // object.
    hwnd_ = ::CreateWindowExW(WS_EX_TOPMOST, CLASS_NAME, windows::widen(spec_.title).c_str(), style, at.x, at.y, w,
                              h, nullptr, nullptr, instance, this);
    if (!hwnd_) throw RuntimeError("업데이트 창을 만들 수 없습니다: " + windows::system_text(::GetLastError()));
    set_icon();
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(hwnd_);
    // In front once, then an ordinary window again.
    ::SetTimer(hwnd_, RELEASE_TIMER, UPDATE_TOPMOST_MS, nullptr);
    {
      std::lock_guard lock(g_guard);
      g_hwnd = hwnd_;
    }
    mirror();
    call(handlers_.on_shown);
    // on_shown may have failed or destroyed the window, hence the second look at hwnd_.
    if (hwnd_ && handlers_.on_tick) {
      ticking_ = true;
      ::SetTimer(hwnd_, TICK_TIMER, UPDATE_TICK_MS, nullptr);
      mirror();
    }
    MSG msg;
    // Until the WM_QUIT of its own WM_DESTROY, also when a handler already ended it.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // Messages that come before WM_CREATE or after WM_DESTROY find no object in the user data and
  // get the default handling.
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Win32UpdateWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_CREATE) {
      self = static_cast<Win32UpdateWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      // Set here because layout() needs the parent handle before CreateWindowExW has returned it
      // to run().
      self->hwnd_ = hwnd;
      self->layout(reinterpret_cast<CREATESTRUCTW*>(lp)->hInstance);
      return 0;
    }
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers every pixel
      case WM_PAINT:
        self->paint();
        return 0;
      case WM_DRAWITEM:
        self->paint_button(*reinterpret_cast<DRAWITEMSTRUCT*>(lp));
        return TRUE;
      case WM_SETCURSOR:
        // The message names the window under the pointer, so the hand shows only over the button.
        if (reinterpret_cast<HWND>(wp) == self->button_) {
          ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
          return TRUE;
        }
        break;
      case WM_COMMAND:
        if (LOWORD(wp) == BUTTON_ID && HIWORD(wp) == BN_CLICKED) self->call(self->handlers_.on_skip);
        return 0;
      case WM_CLOSE:
        self->call(self->handlers_.on_skip);
        return 0;  // the handler decides whether the window goes
      case WM_TIMER:
        if (wp == TICK_TIMER) {
          if (self->ticking_) self->call(self->handlers_.on_tick);
        } else if (wp == RELEASE_TIMER) {
          ::KillTimer(hwnd, RELEASE_TIMER);
          ::SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        } else if (wp == CLOSE_TIMER) {
          ::KillTimer(hwnd, CLOSE_TIMER);
          ::DestroyWindow(hwnd);
        }
        return 0;
      case CLOSE_NOW:
        ::DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY: {
        for (UINT_PTR t : {TICK_TIMER, RELEASE_TIMER, CLOSE_TIMER}) ::KillTimer(hwnd, t);
        self->ticking_ = false;
        // From here on the control methods no longer touch the window and call() runs no handler.
        self->hwnd_ = nullptr;
        {
          std::lock_guard lock(g_guard);
          if (g_hwnd == hwnd) g_hwnd = nullptr;
        }
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        ::PostQuitMessage(0);
        return 0;
      }
      default:
        break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
  }

  // Runs a handler unless the window is gone or an earlier one has failed, so the first exception
  // is the one kept. Destroying the window posts WM_QUIT, which ends the loop in run().
  template <class Handler>
  void call(Handler const& handler) {
    if (!handler || failure_ || !hwnd_) return;
    try {
      handler(*this);
    } catch (...) {
      // The caller learns of it when the loop has ended.
      failure_ = std::current_exception();
      if (hwnd_) ::DestroyWindow(hwnd_);
    }
  }

  // Rows from the top: heading, hairline, version line, track, status, button.
  void layout(HINSTANCE instance) {
    int const width = UPDATE_WINDOW_WIDTH - 2 * MARGIN;
    int y = 20;
    SIZE const heading = measure(heading_font_, windows::widen(spec_.heading));
    heading_box_ = {MARGIN, y, MARGIN + width, y + heading.cy};
    y = heading_box_.bottom + 14;
    hair_ = {MARGIN, y, MARGIN + width, y + 1};
    y = hair_.bottom + 16;
    SIZE const version = measure(version_font_, windows::widen(spec_.version_line));
    SIZE const note = measure(ui_font_, windows::widen(spec_.reopen_note));
    // Both texts share the taller height and are drawn with DT_BOTTOM, so their different fonts
    // end on the same lower edge.
    int const row = std::max(version.cy, note.cy);
    version_box_ = {MARGIN, y, MARGIN + version.cx, y + row};
    note_box_ = {version_box_.right, y, MARGIN + width, y + row};
    y += row + 16;
    track_ = {MARGIN, y, MARGIN + width, y + 10};
    y = track_.bottom + 10;
    // Only the height is used; the box keeps the full width for whatever status comes later.
    SIZE const status = measure(mono_font_, L"0");
    status_box_ = {MARGIN, y, MARGIN + width, y + status.cy};
    y = status_box_.bottom + 16;
    std::wstring const label = windows::widen(spec_.button);
    SIZE const text = measure(ui_font_, label);
    // The 1-pixel frame around a button padded 18 across and 8 down.
    int const bw = text.cx + 2 * 18 + 2, bh = text.cy + 2 * 8 + 2;
    button_ = ::CreateWindowExW(0, L"BUTTON", label.c_str(), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                                MARGIN + width - bw, y, bw, bh, hwnd_, reinterpret_cast<HMENU>(BUTTON_ID), instance,
                                nullptr);
  }

  void paint() {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(hwnd_, &ps);
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    fill(dc, client, BG);
    ::SetBkMode(dc, TRANSPARENT);
    text(dc, heading_font_, TEXT, spec_.heading, heading_box_);
    fill(dc, hair_, HAIR);
    text(dc, version_font_, DATA, spec_.version_line, version_box_, DT_BOTTOM);
    text(dc, ui_font_, DIM, spec_.reopen_note, note_box_, DT_BOTTOM);
    fill(dc, track_, PANEL);
    if (fraction_ > 0) {
      int const w = std::max(1, static_cast<int>(track_.right - track_.left));
      RECT bar = track_;
      // A track 400 wide at 0.25 fills 100 pixels; at 1.7 the cap stops the bar at 400.
      bar.right = track_.left + static_cast<int>(w * std::min(1.0, fraction_));
      fill(dc, bar, FILL);
    }
    // Drawn after the bar so that the frame stays visible over its edges.
    outline(dc, track_, LINE);
    COLORREF const tone = tone_ == StatusTone::bad ? BAD : tone_ == StatusTone::strong ? TEXT : DATA;
    HGDIOBJ old = ::SelectObject(dc, mono_font_);
    ::SetTextColor(dc, tone);
    RECT box = status_box_;
    ::DrawTextW(dc, status_.c_str(), static_cast<int>(status_.size()), &box, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::EndPaint(hwnd_, &ps);
  }

  // The box is a copy because DrawTextW takes a rectangle it may change.
  void text(HDC dc, HFONT font, COLORREF colour, std::string const& utf8, RECT box, UINT extra = 0) {
    std::wstring const wide = windows::widen(utf8);
    HGDIOBJ old = ::SelectObject(dc, font);
    ::SetTextColor(dc, colour);
    ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &box,
                DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | extra);
    ::SelectObject(dc, old);
  }

  // Windows asks for this through WM_DRAWITEM because the button is BS_OWNERDRAW; no standard look
  // is drawn underneath.
  void paint_button(DRAWITEMSTRUCT const& item) {
    bool const pressed = (item.itemState & ODS_SELECTED) != 0;
    RECT r = item.rcItem;
    fill(item.hDC, r, pressed ? LINE : PANEL2);
    outline(item.hDC, r, LINE);
    std::wstring const label = windows::widen(spec_.button);
    HGDIOBJ old = ::SelectObject(item.hDC, ui_font_);
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, pressed ? TEXT : DIM);
    ::DrawTextW(item.hDC, label.c_str(), static_cast<int>(label.size()), &r,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(item.hDC, old);
    // No focus ring, by design.
  }

  // An icon file that is not given or cannot be loaded falls back to the program's icon, and with
  // neither the window keeps the default. The destructor destroys whichever was taken.
  void set_icon() {
    if (!spec_.icon.empty())
      icon_ = static_cast<HICON>(
          ::LoadImageW(nullptr, spec_.icon.wstring().c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    // The program's own icon, which its executable carries.
    if (!icon_) icon_ = windows::app_icon(::GetSystemMetrics(SM_CXICON));
    if (!icon_) return;
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }

  void invalidate(RECT const& r) {
    // FALSE skips erasing, as paint() redraws the background itself.
    if (hwnd_) ::InvalidateRect(hwnd_, &r, FALSE);
  }

  // Copies what the window shows where other threads may read it.
  void mirror() {
    // After closing, the last view stays in g_view, but update_window_view() no longer returns it.
    if (!hwnd_) return;
    UpdateWindowView v;
    v.title = spec_.title;
    v.heading = spec_.heading;
    v.version_line = spec_.version_line;
    v.reopen_note = spec_.reopen_note;
    v.status = windows::narrow(status_);
    v.tone = tone_;
    v.button = spec_.button;
    v.fraction = fraction_;
    RECT frame{}, client{};
    ::GetWindowRect(hwnd_, &frame);
    ::GetClientRect(hwnd_, &client);
    v.x = frame.left;
    v.y = frame.top;
    v.width = client.right - client.left;
    v.height = client.bottom - client.top;
    v.resizable = (::GetWindowLongW(hwnd_, GWL_STYLE) & WS_THICKFRAME) != 0;
    v.ticking = ticking_;
    v.own_icon = icon_ != nullptr;
    // Locked only for the move, after the window calls and text conversions are done.
    std::lock_guard lock(g_guard);
    g_view = std::move(v);
  }

  UpdateWindowSpec spec_;
  UpdateWindowHandlers handlers_;
  HWND hwnd_ = nullptr;
  HWND button_ = nullptr;
  HICON icon_ = nullptr;
  HFONT heading_font_ = nullptr, ui_font_ = nullptr, version_font_ = nullptr, mono_font_ = nullptr;
  RECT heading_box_{}, hair_{}, version_box_{}, note_box_{}, track_{}, status_box_{};
  std::wstring status_;
  StatusTone tone_ = StatusTone::normal;
  double fraction_ = 0;
  bool ticking_ = false;
  // Set by call() and rethrown by run(), so no handler's exception passes through the window
  // procedure.
  std::exception_ptr failure_;
};

// Copies the handle and releases the lock before anything is sent. The message may lead to
// mirror() or WM_DESTROY, which take g_guard themselves and would deadlock if the sender still
// held it.
HWND open_window() {
  std::lock_guard lock(g_guard);
  return g_hwnd;
}

}  // namespace

void run_update_window(UpdateWindowSpec const& spec, UpdateWindowHandlers const& handlers) {
  Win32UpdateWindow window(spec, handlers);
  window.run();
}

// Blocks until the user dismisses the box.
void show_update_notice(std::string const& title, std::string const& text) {
  // An invisible owner above every window carries the box to the front.
  HWND owner = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!owner) throw RuntimeError("안내 창의 주인 창을 만들 수 없습니다: " + windows::system_text(::GetLastError()));
  int const shown = ::MessageBoxW(owner, windows::widen(text).c_str(), windows::widen(title).c_str(),
                                  MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
  // Read before DestroyWindow, which could replace the error code.
  DWORD const error = shown ? 0 : ::GetLastError();
  ::DestroyWindow(owner);
  if (!shown) throw RuntimeError("안내 창을 띄울 수 없습니다: " + windows::system_text(error));
}

std::optional<UpdateWindowView> update_window_view() {
  std::lock_guard lock(g_guard);
  if (!g_hwnd) return std::nullopt;
  return g_view;
}

// Takes the same path as a real click, so on_skip runs on the window's thread. True means a window
// was open, not that the handler did anything.
bool press_update_window_button() {
  HWND hwnd = open_window();
  if (!hwnd) return false;
  // Sent, not posted: it has been handled when this returns, on whichever thread.
  ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(BUTTON_ID, BN_CLICKED), 0);
  return true;
}

// Also ends in on_skip, through WM_CLOSE; the window stays open unless the handler closes it.
bool press_update_window_close_box() {
  HWND hwnd = open_window();
  if (!hwnd) return false;
  ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  return true;
}

}  // namespace vellomi::platform
