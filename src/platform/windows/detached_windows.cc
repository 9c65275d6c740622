#include "platform/detached.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "core/errors.h"
#include "platform/environment.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {

namespace {

constexpr DWORD NO_WINDOW = 0x08000000;

std::wstring lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
  return s;
}

std::wstring name_of(std::wstring const& entry) { return lower(entry.substr(0, entry.find(L'=', 1))); }

// One argument as CommandLineToArgvW reads it back.
void append_quoted(std::wstring& line, std::wstring const& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t slashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++slashes;
    }
    if (it == arg.end()) {
      line.append(slashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(slashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(slashes, L'\\');
      line += *it;
    }
  }
  line += L'"';
}

// This process's environment with the additions replacing their names, as
// the sorted UTF-16 block CreateProcessW takes.
std::wstring environment_block(std::vector<std::string> const& additions) {
  std::vector<std::wstring> added;
  for (auto const& a : additions) added.push_back(windows::widen(a));
  std::vector<std::wstring> wide;
  for (auto const& e : environment_entries()) {
    std::wstring w = windows::widen(e);
    if (w.empty()) continue;
    bool replaced = std::any_of(added.begin(), added.end(),
                                [&](std::wstring const& a) { return name_of(a) == name_of(w); });
    if (!replaced) wide.push_back(w);
  }
  wide.insert(wide.end(), added.begin(), added.end());
  std::stable_sort(wide.begin(), wide.end(),
                   [](std::wstring const& a, std::wstring const& b) { return name_of(a) < name_of(b); });
  std::wstring block;
  for (auto const& e : wide) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

void start_detached(std::filesystem::path const& program, std::vector<std::string> const& args,
                    std::vector<std::string> const& env_additions) {
  std::wstring prog = program.wstring();
  std::wstring command;
  append_quoted(command, prog);
  for (auto const& a : args) append_quoted(command, windows::widen(a));
  std::wstring env = environment_block(env_additions);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No handle inheritance, no console, and no job object: the helper must
  // outlive this process.
  DWORD flags = NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
  // Out of a job this process may be in, so ending the job does not end the
  // helper; a job that allows no breakaway refuses that, then it stays in.
  bool started = ::CreateProcessW(prog.c_str(), command.data(), nullptr, nullptr, FALSE,
                                  flags | CREATE_BREAKAWAY_FROM_JOB, env.data(), nullptr, &si, &pi);
  if (!started && ::GetLastError() == ERROR_ACCESS_DENIED)
    started = ::CreateProcessW(prog.c_str(), command.data(), nullptr, nullptr, FALSE, flags, env.data(), nullptr,
                               &si, &pi);
  if (!started) throw OSError(windows::system_text(::GetLastError()));
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
}

int current_process_id() { return static_cast<int>(::GetCurrentProcessId()); }

std::filesystem::path current_executable() {
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) throw OSError(windows::system_text(::GetLastError()));
  buf.resize(n);
  return std::filesystem::path(buf);
}

}  // namespace vellomi::platform
