/*
 * Works out the standard folders: the program's own, home, temporary and runtime. Environment
 * variables come first, with fixed or system-supplied fallbacks, and runtime_dir falls back to
 * temp_dir.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace vellomi::platform {
namespace {

// Unset and empty both give an empty string, so callers treat them alike.
std::string env(char const* name) {
  char const* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto real = std::filesystem::weakly_canonical(exe, ec);
    // If resolving fails, the link's plain target still gives a folder.
    return (ec ? exe : real).parent_path();
  }
  return std::filesystem::current_path(ec);
}

std::filesystem::path home_dir() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives result 0 with found null, so both are checked. pw_dir points
  // into buf and is copied into the returned path before buf goes.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::filesystem::path temp_dir() {
  std::string tmp = env("TMPDIR");
  if (!tmp.empty()) return tmp;
  return "/tmp";
}

std::filesystem::path runtime_dir() {
  std::string dir = env("XDG_RUNTIME_DIR");
  if (!dir.empty()) {
    struct stat st{};
    // The variable is believed only if it names a folder that this user owns and can write to and
    // enter.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        ::access(dir.c_str(), W_OK | X_OK) == 0)
      return dir;
  }
  return temp_dir();
}

}  // namespace vellomi::platform
