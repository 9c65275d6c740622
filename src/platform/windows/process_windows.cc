#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwctype>
#include <mutex>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "platform/environment.h"
#include "platform/line_buffer.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {

namespace {

using Clock = std::chrono::steady_clock;
using windows::append_quoted;
using windows::environment_block;
using windows::Handle;
using windows::lower;

// The process creation flag that keeps a console window from flashing up.
constexpr DWORD NO_WINDOW = 0x08000000;
// A process the job object ended reports this, as TerminateProcess callers expect.
constexpr UINT KILLED_CODE = 1;
constexpr DWORD KILL_WAIT_MS = 10000;
constexpr DWORD READ_SIZE = 65536;

// Inheritable handles exist only between their creation and CreateProcessW
// returning; one spawn at a time keeps another child from inheriting the
// pipe ends of this one (it would hold our pipes open after we are done).
std::mutex g_spawn_guard;
std::atomic<unsigned> g_pipe_serial{0};

// Set before main for the whole process, and inherited by every child: no
// system error box for a child that fails to start (an ffmpeg ending with
// 0xC0000142 must not hold the screen), and UTF-8 on the console.
struct ProcessDefaults {
  ProcessDefaults() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetConsoleOutputCP(CP_UTF8);
  }
};
ProcessDefaults const g_process_defaults;

[[noreturn]] void fail(DWORD err) { throw OSError(windows::system_text(err)); }

bool has_separator(std::string const& s) { return s.find_first_of("/\\:") != std::string::npos; }

bool is_file(std::wstring const& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The program for argv[0]: a name without a folder is looked up on PATH with
// the endings of PATHEXT, as the shell does (CreateProcessW alone would look
// in the program's own folder and the current folder first).
std::wstring resolve_program(std::string const& name) {
  std::wstring wname = windows::widen(name);
  std::vector<std::wstring> exts{L""};
  std::wstring pathext = windows::widen(environment_value("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
  if (std::filesystem::path(wname).extension().empty()) {
    exts.clear();
    for (std::size_t start = 0; start <= pathext.size();) {
      std::size_t end = std::min(pathext.find(L';', start), pathext.size());
      if (end > start) exts.push_back(lower(pathext.substr(start, end - start)));
      start = end + 1;
    }
  }
  if (has_separator(name)) {
    for (auto const& ext : exts)
      if (is_file(wname + ext)) return wname + ext;
    fail(ERROR_FILE_NOT_FOUND);
  }
  std::wstring path = windows::widen(environment_value("PATH").value_or(""));
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find(L';', start), path.size());
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    for (auto const& ext : exts)
      if (is_file(dir + wname + ext)) return dir + wname + ext;
  }
  fail(ERROR_FILE_NOT_FOUND);
}

Handle inheritable_null(bool for_write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle h(::CreateFileW(L"NUL", for_write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &sa, OPEN_EXISTING, 0, nullptr));
  if (!h) fail(::GetLastError());
  return h;
}

Handle inheritable_copy(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return Handle();
  return Handle(copy);
}

// One pipe end that we read with overlapped calls, so a read can wait
// together with the other pipe and with a time limit.
struct PipeReader {
  Handle pipe;
  Handle event;
  OVERLAPPED ov{};
  std::string chunk;
  bool pending = false;
  bool eof = true;

  // Makes the pipe; returns the child's (inheritable, write) end.
  Handle open() {
    wchar_t name[96];
    ::swprintf(name, 96, L"\\\\.\\pipe\\vellomi-%lu-%lu-%u", ::GetCurrentProcessId(), ::GetTickCount(),
               g_pipe_serial.fetch_add(1));
    pipe.reset(::CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, READ_SIZE, 0,
                                  nullptr));
    if (!pipe) fail(::GetLastError());
    event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) fail(::GetLastError());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle child(::CreateFileW(name, GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr));
    if (!child) fail(::GetLastError());
    chunk.resize(READ_SIZE);
    eof = false;
    return child;
  }

  bool active() const { return !eof; }

  // Starts a read of up to `size` bytes unless one is under way. False once
  // the pipe has ended.
  bool start(DWORD size = READ_SIZE) {
    if (eof) return false;
    if (pending) return true;
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    ::ResetEvent(event.get());
    if (!::ReadFile(pipe.get(), chunk.data(), std::min(size, READ_SIZE), nullptr, &ov)) {
      DWORD err = ::GetLastError();
      if (err != ERROR_IO_PENDING) {
        eof = true;
        return false;
      }
    }
    pending = true;
    return true;
  }

  // Collects a read that has completed (its event is set), or with `wait`
  // one that is about to, into `into`.
  void finish(std::string& into, bool wait = false) {
    DWORD got = 0;
    BOOL ok = ::GetOverlappedResult(pipe.get(), &ov, &got, wait ? TRUE : FALSE);
    pending = false;
    if (!ok) {
      DWORD err = ::GetLastError();
      if (err == ERROR_IO_INCOMPLETE) {
        pending = true;
        return;
      }
      // A cancelled read keeps the pipe; it may still have got some bytes.
      if (err != ERROR_MORE_DATA && err != ERROR_OPERATION_ABORTED) {
        eof = true;
        return;
      }
    }
    into.append(chunk.data(), got);
  }

  // The child has ended, so everything it wrote is in the pipe: takes
  // exactly what the pipe holds now and counts it as ended. A descendant's
  // later output is not waited for.
  void drain(std::string& into) {
    if (eof) return;
    // A read under way has got its bytes, or none are there: cancelling it
    // leaves every byte either collected or still in the pipe.
    if (pending) {
      if (::WaitForSingleObject(event.get(), 0) != WAIT_OBJECT_0) ::CancelIoEx(pipe.get(), &ov);
      finish(into, true);
    }
    DWORD held = 0;
    if (!eof && ::PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &held, nullptr)) {
      while (held > 0 && start(held)) {
        // The bytes are there, so this read ends at once.
        std::size_t before = into.size();
        finish(into, true);
        DWORD got = static_cast<DWORD>(into.size() - before);
        if (got == 0) break;
        held -= std::min(got, held);
      }
    } else {
      // No count (a pipe whose writers are gone): read until a read fails
      // or would have to wait.
      while (start()) {
        if (::WaitForSingleObject(event.get(), 0) != WAIT_OBJECT_0) ::CancelIoEx(pipe.get(), &ov);
        std::size_t before = into.size();
        finish(into, true);
        if (into.size() == before) break;
      }
    }
    eof = true;
  }

  ~PipeReader() {
    if (pending) {
      ::CancelIoEx(pipe.get(), &ov);
      DWORD got = 0;
      ::GetOverlappedResult(pipe.get(), &ov, &got, TRUE);
    }
  }
};

}  // namespace

struct ChildProcess::Impl {
  Handle process;
  Handle job;  // every descendant; killing it ends the tree, closing it ends it too
  DWORD pid = 0;
  bool group = false;

  PipeReader out;
  PipeReader err;
  LineBuffer out_lines;  // stdout read ahead of read_line / read_all_stdout
  std::string err_buf;   // stderr read ahead of read_all_stderr

  std::mutex state_mutex;  // guards ended, code
  bool ended = false;
  int code = -1;

  std::mutex kill_mutex;  // one kill_tree at a time
  bool tree_gone = false;

  std::optional<int> poll_exit() {
    std::lock_guard lock(state_mutex);
    if (ended) return code;
    if (::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD c = 0;
    ::GetExitCodeProcess(process.get(), &c);
    ended = true;
    code = static_cast<int>(c);
    return code;
  }

  std::optional<int> wait_until(std::optional<Clock::time_point> deadline) {
    DWORD ms = INFINITE;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      ms = static_cast<DWORD>(std::clamp<long long>(left + 1, 0, 0x7fffffff));
    }
    ::WaitForSingleObject(process.get(), ms);
    return poll_exit();
  }

  // The child itself has ended (its handle is signalled; it stays so).
  bool has_exited() { return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }

  void drain_after_exit() {
    out.drain(out_lines.data());
    err.drain(err_buf);
  }

  // Reads more of stdout into out_lines, waiting for it; false at its end.
  bool fetch_out() {
    if (!out.start()) return false;
    HANDLE events[2] = {process.get(), out.event.get()};
    DWORD r = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    // The child's end first: what the pipe holds then is all it wrote, so a
    // descendant that keeps writing cannot hold the reader.
    if (r == WAIT_OBJECT_0) {
      drain_after_exit();
      return true;
    }
    if (r != WAIT_OBJECT_0 + 1) {
      out.eof = true;
      return false;
    }
    out.finish(out_lines.data());
    return true;
  }

  // Reads both pipes until both ended (see the header for when that is), or
  // the deadline passed. False on the deadline.
  bool pump(std::optional<Clock::time_point> deadline) {
    for (;;) {
      bool want_out = out.start();
      bool want_err = err.start();
      if (!want_out && !want_err) return true;
      HANDLE events[3];
      PipeReader* readers[2];
      std::string* into[2];
      DWORD n = 0;
      if (want_out) events[n] = out.event.get(), readers[n] = &out, into[n++] = &out_lines.data();
      if (want_err) events[n] = err.event.get(), readers[n] = &err, into[n++] = &err_buf;
      events[n] = process.get();
      DWORD ms = INFINITE;
      if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return false;
        ms = static_cast<DWORD>(std::min<long long>(left + 1, 0x7fffffff));
      }
      DWORD r = ::WaitForMultipleObjects(n + 1, events, FALSE, ms);
      if (r == WAIT_TIMEOUT) return false;
      if (r > WAIT_OBJECT_0 + n) {
        out.eof = err.eof = true;
        return true;
      }
      // Collect every read that is done, not only the first one signalled.
      for (DWORD i = 0; i < n; ++i)
        if (::WaitForSingleObject(events[i], 0) == WAIT_OBJECT_0) readers[i]->finish(*into[i]);
      if (has_exited()) {
        drain_after_exit();
        return true;
      }
    }
  }

  bool tree_alive() {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (job && ::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &info, sizeof info,
                                           nullptr))
      return info.ActiveProcesses > 0;
    return !poll_exit();
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (impl_ && !impl_->poll_exit()) kill_tree();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (impl_ && !impl_->poll_exit()) kill_tree();
}

ChildProcess ChildProcess::spawn(SpawnOptions const& options) {
  if (options.argv.empty() || options.argv[0].empty()) fail(ERROR_FILE_NOT_FOUND);
  std::wstring program = resolve_program(options.argv[0]);
  std::wstring command;
  for (auto const& a : options.argv) append_quoted(command, windows::widen(a));
  std::wstring env;
  if (options.env) env = environment_block(*options.env);
  std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();

  auto impl = std::make_unique<Impl>();
  impl->group = options.new_group;

  // Killing the job ends every process in it; closing its last handle does
  // too, so the children end with the engine even when it is killed.
  impl->job.reset(::CreateJobObjectW(nullptr, nullptr));
  if (impl->job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(impl->job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
      impl->job.reset();
  }

  std::lock_guard spawn_lock(g_spawn_guard);
  Handle child_in, child_out, child_err;
  bool pipe_out = options.out == SpawnOptions::Out::Pipe;
  bool pipe_err = !options.merge_err && options.err == SpawnOptions::Out::Pipe;
  if (options.stdin_null)
    child_in = inheritable_null(false);
  else
    child_in = inheritable_copy(::GetStdHandle(STD_INPUT_HANDLE));
  if (!child_in) child_in = inheritable_null(false);

  auto stream = [&](SpawnOptions::Out kind, bool piped, PipeReader& reader, DWORD std_id) {
    if (piped) return reader.open();
    if (kind == SpawnOptions::Out::Inherit) {
      Handle h = inheritable_copy(::GetStdHandle(std_id));
      if (h) return h;
    }
    return inheritable_null(true);
  };
  if (options.merge_err) {
    child_out = stream(options.out, true, impl->out, STD_OUTPUT_HANDLE);
    child_err = inheritable_copy(child_out.get());
    if (!child_err) fail(::GetLastError());
  } else {
    child_out = stream(options.out, pipe_out, impl->out, STD_OUTPUT_HANDLE);
    child_err = stream(options.err, pipe_err, impl->err, STD_ERROR_HANDLE);
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = child_in.get();
  si.hStdOutput = child_out.get();
  si.hStdError = child_err.get();
  DWORD flags = NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (options.new_group) flags |= CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                        options.env ? env.data() : nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
    fail(::GetLastError());
  Handle thread(pi.hThread);
  impl->process.reset(pi.hProcess);
  impl->pid = pi.dwProcessId;
  // In the job before it runs, so even its first child is inside.
  if (impl->job && !::AssignProcessToJobObject(impl->job.get(), pi.hProcess)) impl->job.reset();
  ::ResumeThread(thread.get());
  return ChildProcess(std::move(impl));
}

int ChildProcess::pid() const { return impl_ ? static_cast<int>(impl_->pid) : -1; }

bool ChildProcess::read_line(std::string& line) {
  line.clear();
  if (!impl_) return false;
  for (;;) {
    if (impl_->out_lines.take_line(line)) return true;
    if (!impl_->fetch_out()) return impl_->out_lines.take_rest(line);
  }
}

bool ChildProcess::line_ready() const { return impl_ && impl_->out_lines.line_ready(); }

std::string ChildProcess::read_all_stdout() {
  if (!impl_) return {};
  impl_->pump(std::nullopt);
  return impl_->out_lines.take_all();
}

std::string ChildProcess::read_all_stderr() {
  if (!impl_) return {};
  impl_->pump(std::nullopt);
  return std::exchange(impl_->err_buf, std::string());
}

Captured ChildProcess::communicate(std::optional<double> seconds) {
  Captured c;
  if (!impl_) return c;
  std::optional<Clock::time_point> deadline;
  if (seconds)
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
  c.complete = impl_->pump(deadline);
  c.out = impl_->out_lines.take_all();
  c.err = std::exchange(impl_->err_buf, std::string());
  return c;
}

std::optional<int> ChildProcess::try_wait() {
  if (!impl_) return std::nullopt;
  return impl_->poll_exit();
}

std::optional<int> ChildProcess::wait_for(double seconds) {
  if (!impl_) return std::nullopt;
  return impl_->wait_until(Clock::now() +
                           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

int ChildProcess::wait() {
  if (!impl_) return -1;
  return *impl_->wait_until(std::nullopt);
}

std::optional<int> ChildProcess::wait_and_end_tree(std::optional<double> seconds) {
  if (!impl_) return std::nullopt;
  std::optional<Clock::time_point> deadline;
  if (seconds)
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
  // The handle keeps the process id ours, so waiting may reap here.
  auto code = impl_->wait_until(deadline);
  kill_tree();
  return code;
}

void ChildProcess::kill() noexcept {
  if (!impl_) return;
  std::lock_guard lock(impl_->state_mutex);
  // The handle keeps the process id from being reused while we hold it.
  if (!impl_->ended) ::TerminateProcess(impl_->process.get(), KILLED_CODE);
}

void ChildProcess::kill_tree() noexcept {
  if (!impl_) return;
  Impl& p = *impl_;
  try {
    std::lock_guard kill_lock(p.kill_mutex);
    if (p.tree_gone) return;
    // Windows has no polite request a console-less child would see, so the
    // tree ends at once: through the job object, which holds every
    // descendant, else through taskkill, which walks the parent links.
    if (p.group && p.job) {
      ::TerminateJobObject(p.job.get(), KILLED_CODE);
      auto deadline = Clock::now() + std::chrono::milliseconds(KILL_WAIT_MS);
      while (p.tree_alive() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (p.group && p.tree_alive()) {
      try {
        SpawnOptions o;
        o.argv = {"taskkill", "/F", "/T", "/PID", std::to_string(p.pid)};
        o.out = o.err = SpawnOptions::Out::Null;
        o.stdin_null = true;
        o.new_group = false;
        auto tk = ChildProcess::spawn(o);
        tk.wait();
      } catch (...) {
      }
    }
    if (!p.poll_exit()) {
      kill();
      p.wait_until(Clock::now() + std::chrono::milliseconds(KILL_WAIT_MS));
    }
    p.tree_gone = true;
  } catch (...) {
  }
}

}  // namespace vellomi::platform
