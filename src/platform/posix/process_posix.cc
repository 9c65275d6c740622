#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "platform/line_buffer.h"
#include "core/utf8_path.h"

extern char** environ;

namespace vellomi::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double TERM_GRACE_SECONDS = 1.5;
// KILL cannot be refused, but a process stuck in the kernel can take a while.
constexpr double KILL_WAIT_SECONDS = 10;
// Without a pidfd (kernels before 5.3) a reader looks for the child's end
// this often.
constexpr int EXIT_CHECK_MS = 20;
constexpr std::size_t READ_SIZE = 65536;

std::string errno_text(int err) { return std::strerror(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Keeps pipe ends off 0..2, where dup2 onto itself would leave close-on-exec.
int lift_fd(int fd) {
  if (fd > 2) return fd;
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return high;
}

void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw OSError(errno_text(errno));
  fds[0] = lift_fd(fds[0]);
  fds[1] = lift_fd(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    int err = errno;
    close_fd(fds[0]);
    close_fd(fds[1]);
    throw OSError(errno_text(err));
  }
}

int code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// True while some process of the group is alive. Zombies are not counted:
// killed grandchildren are re-parented and may never be reaped by our init.
bool group_alive(pid_t pgid) {
  if (::kill(-pgid, 0) != 0) return errno != ESRCH && errno != EPERM;
  std::error_code ec;
  for (auto const& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = path_to_utf8(entry.path().filename());
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After "(comm)": state ppid pgrp ...
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// The guard of one tree: waits on its standard input, a socket whose other
// end only this program holds. "done" means the tree ended on its own; the
// end of input without it means the program is gone, so the group is killed.
// A parent-death signal would not do: it fires when the spawning thread ends.
constexpr char GUARD_SCRIPT[] = "IFS= read -r w; [ \"$w\" = done ] || kill -9 -\"$1\" 2>/dev/null";
constexpr char GUARD_SHELL[] = "/bin/sh";

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

struct ChildProcess::Impl {
  pid_t pid = -1;
  bool group = false;
  int out_fd = -1;
  int err_fd = -1;
  int pid_fd = -1;  // pidfd for waiting with a time limit, when the kernel has it

  LineBuffer out_lines;  // stdout read ahead of read_line / read_all_stdout
  std::string err_buf;   // stderr read ahead of read_all_stderr
  bool out_eof = false;
  bool err_eof = false;

  std::mutex state_mutex;  // guards reaped, code
  bool reaped = false;
  int code = -1;

  std::mutex kill_mutex;  // one kill_tree at a time
  bool group_gone = false;

  std::mutex guard_mutex;  // guards guard_fd, guard_pid
  int guard_fd = -1;
  pid_t guard_pid = -1;

  ~Impl() {
    release_guard();
    close_fd(out_fd);
    close_fd(err_fd);
    close_fd(pid_fd);
    reap_guard(true);
  }

  // The tree has ended: the guard leaves without killing anything.
  void release_guard() noexcept {
    std::lock_guard lock(guard_mutex);
    if (guard_fd < 0) return;
    ::send(guard_fd, "done\n", 5, MSG_NOSIGNAL);
    close_fd(guard_fd);
    reap_guard_locked(false);
  }

  void reap_guard(bool block) noexcept {
    std::lock_guard lock(guard_mutex);
    reap_guard_locked(block);
  }

  void reap_guard_locked(bool block) noexcept {
    if (guard_pid <= 0) return;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(guard_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == guard_pid || (r < 0 && errno == ECHILD)) guard_pid = -1;
  }

  std::optional<int> poll_exit() {
    std::optional<int> ended = poll_exit_locked();
    // Once nothing of the tree is left its guard may go; a pgid is reused
    // only after that.
    if (ended && group && has_guard() && !group_alive(pid)) release_guard();
    return ended;
  }

  bool has_guard() {
    std::lock_guard lock(guard_mutex);
    return guard_fd >= 0;
  }

  std::optional<int> poll_exit_locked() {
    std::lock_guard lock(state_mutex);
    if (reaped) return code;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reaped = true;
      code = code_of(status);
      return code;
    }
    if (r < 0 && errno == ECHILD) {
      // Reaped by someone else (a SIGCHLD handler); the code is lost.
      reaped = true;
      code = -1;
      return code;
    }
    return std::nullopt;
  }

  // True once the child itself has ended, reaped or not. It is not reaped
  // here: while it is a zombie its group id cannot be reused, so kill_tree
  // can still signal what is left of the group.
  bool has_exited() {
    {
      std::lock_guard lock(state_mutex);
      if (reaped) return true;
    }
    if (pid_fd >= 0) {
      pollfd p{pid_fd, POLLIN, 0};
      return ::poll(&p, 1, 0) > 0 && p.revents != 0;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
  }

  // One step of waiting for the child's end; false once the deadline passed.
  bool pause_for_exit(std::optional<Clock::time_point> deadline) {
    int ms = pid_fd >= 0 ? 1000 : EXIT_CHECK_MS;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      ms = static_cast<int>(std::min<long long>(left.count() + 1, ms));
    }
    if (pid_fd >= 0) {
      pollfd p{pid_fd, POLLIN, 0};
      ::poll(&p, 1, ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    return true;
  }

  // Waits until the child has ended (and reaps it) or the deadline passes.
  std::optional<int> wait_until(std::optional<Clock::time_point> deadline) {
    for (;;) {
      if (auto c = poll_exit()) return c;
      if (!pause_for_exit(deadline)) return std::nullopt;
    }
  }

  // As wait_until, but leaves the child unreaped.
  bool wait_exit_unreaped(std::optional<Clock::time_point> deadline) {
    for (;;) {
      if (has_exited()) return true;
      if (!pause_for_exit(deadline)) return false;
    }
  }

  // The child has ended, so everything it wrote is in the pipes: take
  // exactly what they hold now and count them as ended. A descendant's later
  // output is not waited for.
  void drain_after_exit() {
    drain(out_fd, out_eof, out_lines.data());
    drain(err_fd, err_eof, err_buf);
  }

  static void drain(int fd, bool& eof, std::string& into) {
    if (fd < 0 || eof) return;
    int held = 0;
    if (::ioctl(fd, FIONREAD, &held) != 0) held = 0;
    std::size_t left = static_cast<std::size_t>(std::max(held, 0));
    char buf[READ_SIZE];
    while (left > 0) {
      // The bytes are there, so this read does not wait.
      ssize_t got = ::read(fd, buf, std::min(left, sizeof buf));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      into.append(buf, static_cast<std::size_t>(got));
      left -= static_cast<std::size_t>(got);
    }
    eof = true;
  }

  // Reads more of stdout into out_lines, waiting for it; false at its end.
  bool fetch_out() {
    char buf[READ_SIZE];
    while (out_fd >= 0 && !out_eof) {
      pollfd fds[2] = {{out_fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
      int r = ::poll(fds, pid_fd >= 0 ? 2 : 1, pid_fd >= 0 ? -1 : EXIT_CHECK_MS);
      if (r < 0) {
        if (errno == EINTR) continue;
        out_eof = true;
        break;
      }
      // The child's end first: what the pipe holds then is all it wrote, so
      // a descendant that keeps writing cannot hold the reader.
      if (pid_fd >= 0 ? r > 0 && fds[1].revents != 0 : has_exited()) {
        drain_after_exit();
        return true;
      }
      if (r > 0 && fds[0].revents) {
        ssize_t got = ::read(out_fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
          out_eof = true;
          break;
        }
        out_lines.data().append(buf, static_cast<std::size_t>(got));
        return true;
      }
    }
    return false;
  }

  // Reads what is there from both pipes until both ended (see the header
  // for when that is), or the deadline passed. False on the deadline.
  bool pump(std::optional<Clock::time_point> deadline) {
    char buf[READ_SIZE];
    for (;;) {
      bool want_out = out_fd >= 0 && !out_eof;
      bool want_err = err_fd >= 0 && !err_eof;
      if (!want_out && !want_err) return true;
      pollfd fds[3];
      int n = 0;
      if (want_out) fds[n++] = {out_fd, POLLIN, 0};
      if (want_err) fds[n++] = {err_fd, POLLIN, 0};
      int pipes = n;
      if (pid_fd >= 0) fds[n++] = {pid_fd, POLLIN, 0};
      int ms = -1;
      if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return false;
        ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
      }
      if (pid_fd < 0 && (ms < 0 || ms > EXIT_CHECK_MS)) ms = EXIT_CHECK_MS;
      int r = ::poll(fds, n, ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        out_eof = err_eof = true;
        return true;
      }
      for (int i = 0; i < pipes; ++i) {
        if (!fds[i].revents) continue;
        bool is_out = fds[i].fd == out_fd;
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
          (is_out ? out_eof : err_eof) = true;
        } else {
          (is_out ? out_lines.data() : err_buf).append(buf, static_cast<std::size_t>(got));
        }
      }
      if (pid_fd >= 0 ? fds[n - 1].revents != 0 : has_exited()) {
        drain_after_exit();
        return true;
      }
    }
  }
};

namespace {

void start_guard(ChildProcess::Impl& impl) noexcept {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  fds[0] = lift_fd(fds[0]);
  fds[1] = lift_fd(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    close_fd(fds[0]);
    close_fd(fds[1]);
    return;
  }
  FileActions actions;
  auto* fa = actions.get();
  ::posix_spawn_file_actions_adddup2(fa, fds[1], 0);
  ::posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(fa, 3);
  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);
  // A group of its own: a Ctrl+C meant for the program does not end the guard first.
  ::posix_spawnattr_setpgroup(attr.get(), 0);
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::string group = std::to_string(impl.pid);
  char const* argv[] = {"sh", "-c", GUARD_SCRIPT, "sh", group.c_str(), nullptr};
  pid_t guard = -1;
  int rc = ::posix_spawn(&guard, GUARD_SHELL, fa, attr.get(), const_cast<char* const*>(argv), environ);
  close_fd(fds[1]);
  if (rc != 0) {
    close_fd(fds[0]);
    return;
  }
  std::lock_guard lock(impl.guard_mutex);
  impl.guard_fd = fds[0];
  impl.guard_pid = guard;
}

}  // namespace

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
  if (options.argv.empty() || options.argv[0].empty()) throw OSError("No such file or directory");

  auto impl = std::make_unique<Impl>();
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_child_ends = [&] {
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
  };
  bool pipe_out = options.out == SpawnOptions::Out::Pipe;
  bool pipe_err = !options.merge_err && options.err == SpawnOptions::Out::Pipe;
  if (pipe_out || options.merge_err) make_pipe(out_pipe);
  try {
    if (pipe_err) make_pipe(err_pipe);
  } catch (...) {
    close_fd(out_pipe[0]);
    close_child_ends();
    throw;
  }
  impl->out_fd = out_pipe[0];
  impl->err_fd = err_pipe[0];

  FileActions actions;
  auto* fa = actions.get();
  if (options.stdin_null) ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.merge_err) {
    // One pipe for both; with stdout not piped the merge still wins.
    ::posix_spawn_file_actions_adddup2(fa, out_pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(fa, out_pipe[1], 2);
  } else {
    if (pipe_out)
      ::posix_spawn_file_actions_adddup2(fa, out_pipe[1], 1);
    else if (options.out == SpawnOptions::Out::Null)
      ::posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
    if (pipe_err)
      ::posix_spawn_file_actions_adddup2(fa, err_pipe[1], 2);
    else if (options.err == SpawnOptions::Out::Null)
      ::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors other helpers left inheritable (a lock file, a socket) must
  // not outlive us in a long-running child.
  ::posix_spawn_file_actions_addclosefrom_np(fa, 3);
  std::string cwd;
  if (options.cwd) {
    cwd = options.cwd->string();
    ::posix_spawn_file_actions_addchdir_np(fa, cwd.c_str());
  }

  SpawnAttr attr;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Start with default signals and an empty mask even if the server blocks
  // or ignores some, so TERM reaches the child.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);
  if (options.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(attr.get(), 0);
  }
  ::posix_spawnattr_setflags(attr.get(), flags);

  std::vector<char*> argv;
  for (auto const& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (options.env) {
    for (auto const& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  bool search = options.argv[0].find('/') == std::string::npos;
  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec as its own result.
  int rc = search ? ::posix_spawnp(&pid, argv[0], fa, attr.get(), argv.data(), env)
                  : ::posix_spawn(&pid, argv[0], fa, attr.get(), argv.data(), env);
  close_child_ends();
  if (rc != 0) throw OSError(errno_text(rc));  // impl closes the read ends

  impl->pid = pid;
  impl->group = options.new_group;
  impl->pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (impl->pid_fd >= 0) ::fcntl(impl->pid_fd, F_SETFD, FD_CLOEXEC);
  if (options.new_group && options.end_with_parent) start_guard(*impl);
  return ChildProcess(std::move(impl));
}

int ChildProcess::pid() const { return impl_ ? impl_->pid : -1; }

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
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(*seconds));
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
  return impl_->wait_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds)));
}

int ChildProcess::wait() {
  if (!impl_) return -1;
  return *impl_->wait_until(std::nullopt);
}

std::optional<int> ChildProcess::wait_and_end_tree(std::optional<double> seconds) {
  if (!impl_) return std::nullopt;
  std::optional<Clock::time_point> deadline;
  if (seconds)
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(*seconds));
  bool ended = impl_->wait_exit_unreaped(deadline);
  kill_tree();
  if (!ended) return std::nullopt;
  return impl_->poll_exit();
}

void ChildProcess::kill() noexcept {
  if (!impl_) return;
  std::lock_guard lock(impl_->state_mutex);
  // Only while unreaped: a reaped pid may already belong to someone else.
  if (!impl_->reaped) ::kill(impl_->pid, SIGKILL);
}

void ChildProcess::kill_tree() noexcept {
  if (!impl_) return;
  Impl& p = *impl_;
  try {
    std::lock_guard kill_lock(p.kill_mutex);
    if (p.group_gone) return;
    auto until = [](double s) {
      return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    if (!p.group) {
      {
        std::lock_guard lock(p.state_mutex);
        if (!p.reaped) ::kill(p.pid, SIGTERM);
      }
      if (!p.wait_until(until(TERM_GRACE_SECONDS))) {
        kill();
        p.wait_until(until(KILL_WAIT_SECONDS));
      }
      p.group_gone = true;
      return;
    }
    // The unreaped leader keeps the group id from being reused, so signal
    // the group before reaping it.
    auto gone = [&](double seconds) {
      auto deadline = until(seconds);
      for (;;) {
        p.poll_exit();
        if (!group_alive(p.pid)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    ::kill(-p.pid, SIGTERM);
    ::kill(-p.pid, SIGCONT);  // a stopped member only sees TERM once continued
    if (!gone(TERM_GRACE_SECONDS)) {
      ::kill(-p.pid, SIGKILL);
      gone(KILL_WAIT_SECONDS);
    }
    p.wait_until(until(KILL_WAIT_SECONDS));
    p.group_gone = true;
    p.release_guard();
  } catch (...) {
  }
}

}  // namespace vellomi::platform
