#pragma once
// UTF-8 to and from the UTF-16 that every Windows call takes, and the
// system's text for an error code. Private to the Windows backend.
#include <windows.h>

#include <string>
#include <string_view>

namespace vellomi::platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// FormatMessageW of a GetLastError() or WSAGetLastError() code, in UTF-8.
std::string system_text(DWORD code);

// Closes a kernel handle on every path.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(Handle const&) = delete;
  Handle& operator=(Handle const&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vellomi::platform::windows
