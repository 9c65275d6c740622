#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/utf8_path.h"

namespace vellomi::platform {

std::filesystem::path instance_lock_path(std::filesystem::path const& folder, std::string const& name) {
  return folder / path_from_utf8(name + ".lock");
}

std::optional<InstanceLock> InstanceLock::try_acquire(std::filesystem::path const& folder, std::string const& name) {
  auto path = instance_lock_path(folder, name);
  // No symbolic links and no inheritance: a child (yt-dlp) must not keep the lock alive.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw OSError("cannot open " + path_to_utf8(path) + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    throw OSError("lock file is not this user's: " + path_to_utf8(path));
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::nullopt;
    throw OSError("cannot lock " + path_to_utf8(path) + ": " + std::strerror(err));
  }
  return InstanceLock(fd, std::move(path));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  // The file stays: removing it would let a third process lock a new file
  // while a second one still waits on the old one.
  if (fd_ >= 0) ::close(fd_);
}

// The GTK program has no channel between its instances yet; the second
// start says the program is running.
bool ask_instance_to_show(std::string const&) { return false; }

}  // namespace vellomi::platform
