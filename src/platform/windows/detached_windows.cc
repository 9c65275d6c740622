#include "platform/detached.h"

#include <windows.h>

#include <algorithm>

#include "core/errors.h"
#include "platform/environment.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {

namespace {

constexpr DWORD NO_WINDOW = 0x08000000;

std::wstring name_of(std::string const& entry) {
  return windows::lower(windows::widen(entry.substr(0, entry.find('=', 1))));
}

// This process's environment with the additions replacing their names.
std::vector<std::string> with_additions(std::vector<std::string> const& additions) {
  std::vector<std::string> out;
  for (auto const& e : environment_entries()) {
    bool replaced = std::any_of(additions.begin(), additions.end(),
                                [&](std::string const& a) { return name_of(a) == name_of(e); });
    if (!e.empty() && !replaced) out.push_back(e);
  }
  out.insert(out.end(), additions.begin(), additions.end());
  return out;
}

}  // namespace

void start_detached(std::filesystem::path const& program, std::vector<std::string> const& args,
                    std::vector<std::string> const& env_additions) {
  std::wstring prog = program.wstring();
  std::wstring command;
  windows::append_quoted(command, prog);
  for (auto const& a : args) windows::append_quoted(command, windows::widen(a));
  std::wstring env = windows::environment_block(with_additions(env_additions));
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

void end_process_now(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));  // not reached
}

std::filesystem::path current_executable() {
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) throw OSError(windows::system_text(::GetLastError()));
  buf.resize(n);
  return std::filesystem::path(buf);
}

}  // namespace vellomi::platform
