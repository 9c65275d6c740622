/*
 * Turns SIGINT and SIGTERM into a number that a thread can wait for, and ignores SIGPIPE
 * meanwhile. The constructor opens a pipe and installs the handler, which records the signal and
 * writes its number to the pipe; wait_for_stop_signal() blocks on the other end. The destructor
 * restores the earlier signal actions. Only one instance can be installed at a time, and g_guard
 * protects that state.
 */
#include "platform/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "core/errors.h"

namespace vellomi::platform {
namespace {

// Written by the handler, so only what a handler may touch.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

std::mutex g_guard;
bool g_installed = false;
struct sigaction g_old_int {}, g_old_term {}, g_old_pipe {};

extern "C" void on_stop_signal(int sig) {
  // write() may change errno, which the interrupted code may be about to read.
  int saved = errno;
  g_signal = sig;
  unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

[[noreturn]] void fail(char const* what) { throw OSError(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

StopSignalHandlers::StopSignalHandlers() {
  std::lock_guard lock(g_guard);
  if (g_installed) throw OSError("stop signal handlers are already installed");
  // The pipe must exist before the handler is installed, since a signal can arrive at once.
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) fail("pipe");
  // A full pipe must never block the handler; one byte is enough to wake.
  ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
  // Clears what an earlier installation left, or stop_requested() would be true from the start.
  g_signal = 0;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGINT, &sa, &g_old_int) != 0 || ::sigaction(SIGTERM, &sa, &g_old_term) != 0 ||
      ::sigaction(SIGPIPE, &ignore, &g_old_pipe) != 0) {
    // close() may overwrite errno before fail() turns it into text.
    int err = errno;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    errno = err;
    fail("sigaction");
  }
  g_installed = true;
}

StopSignalHandlers::~StopSignalHandlers() {
  std::lock_guard lock(g_guard);
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
  ::sigaction(SIGPIPE, &g_old_pipe, nullptr);
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  g_installed = false;
}

int wait_for_stop_signal() {
  int fd;
  {
    std::lock_guard lock(g_guard);
    if (!g_installed) throw RuntimeError("no stop signal handlers are installed");
    // The lock covers the lookup alone, because the read below can block without limit.
    fd = g_pipe[0];
  }
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(fd, &byte, 1);
    // One byte is taken per call: SIGINT followed by SIGTERM gives 2, then 15 on the next call.
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    fail("read");
  }
}

bool stop_requested() { return g_signal != 0; }

}  // namespace vellomi::platform
