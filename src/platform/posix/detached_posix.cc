#include "platform/detached.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/errors.h"
#include "platform/environment.h"
#include "core/utf8_path.h"

namespace vellomi::platform {

namespace {

std::string name_of(std::string const& entry) { return entry.substr(0, entry.find('=')); }

// The environment with the additions replacing variables of the same name.
std::vector<std::string> merged_environment(std::vector<std::string> const& additions) {
  std::vector<std::string> out;
  for (auto const& e : environment_entries()) {
    bool replaced = false;
    for (auto const& a : additions)
      if (name_of(a) == name_of(e)) replaced = true;
    if (!replaced) out.push_back(e);
  }
  out.insert(out.end(), additions.begin(), additions.end());
  return out;
}

// Only calls that are safe between fork and exec in a threaded program.
[[noreturn]] void run_grandchild(char const* program, char* const* argv, char* const* envp, int report_fd) {
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (null_fd > 2) ::close(null_fd);
  }
  // Nothing of this program stays open in the helper but the close-on-exec
  // report pipe, which the exec closes by itself.
  if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd - 1), 0);
  ::close_range(static_cast<unsigned>(report_fd + 1), UINT_MAX, 0);
  ::execve(program, argv, envp);
  int err = errno;
  [[maybe_unused]] auto n = ::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

void start_detached(std::filesystem::path const& program, std::vector<std::string> const& args,
                    std::vector<std::string> const& env_additions) {
  std::string prog = path_to_utf8(program);
  std::vector<std::string> env = merged_environment(env_additions);
  std::vector<std::string> argv_text{prog};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw OSError(std::strerror(errno));
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw OSError(std::strerror(err));
  }
  if (middle == 0) {
    // The middle process starts a session and leaves at once, so the helper
    // belongs to init from the start and is reaped there.
    ::close(report[0]);
    ::setsid();
    pid_t helper = ::fork();
    if (helper == 0) run_grandchild(prog.c_str(), argv.data(), envp.data(), report[1]);
    if (helper < 0) {
      int err = errno;
      [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // End of file without a number: the exec went through.
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) throw OSError(std::strerror(err));
}

int current_process_id() { return static_cast<int>(::getpid()); }

void end_process_now(int code) { ::_exit(code); }

std::filesystem::path current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw OSError(ec.message());
  return p;
}

}  // namespace vellomi::platform
