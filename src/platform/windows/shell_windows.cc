#include "platform/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <system_error>

#include "platform/windows/wide_text.h"

namespace vellomi::platform {
namespace {

// ShellExecute may load shell extensions that want COM on this thread.
bool shell_open(std::wstring const& target) {
  HRESULT co = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto r = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(co)) ::CoUninitialize();
  return r > 32;
}

std::filesystem::path absolute_path(std::filesystem::path const& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? std::filesystem::path() : absolute.lexically_normal().make_preferred();
}

}  // namespace

// A Windows session always has its shell.
bool desktop_session() { return true; }

bool open_url(std::string const& url) {
  try {
    // Only addresses: a bare word would be run as a program.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
    return shell_open(windows::widen(url));
  } catch (...) {
    return false;
  }
}

bool open_path(std::filesystem::path const& path) {
  try {
    auto absolute = absolute_path(path);
    // The default action on the path itself, as a double click in Explorer does.
    return !absolute.empty() && shell_open(absolute.wstring());
  } catch (...) {
    return false;
  }
}

bool reveal_file(std::filesystem::path const& file) {
  try {
    auto absolute = absolute_path(file);
    if (absolute.empty()) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(absolute, ec)) return open_path(absolute);
    // Explorer reads its own command line; a path cannot hold a quote, so
    // quoting it keeps any space or comma inside the one argument.
    std::wstring command = L"explorer.exe /select,\"" + absolute.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return open_path(absolute.parent_path());
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
  } catch (...) {
    return false;
  }
}

std::filesystem::path self_program() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace vellomi::platform
