#pragma once
// The named per-user mutex that keeps a second instance from starting: an
// exclusive flock on a per-user file, held for the object's life.
#include <filesystem>
#include <optional>
#include <string>

namespace vellomi::platform {

class InstanceLock {
 public:
  // nullopt when another process holds the lock. Throws OSError when the lock
  // file cannot be opened (or belongs to another user).
  static std::optional<InstanceLock> try_acquire(std::string const& name);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(InstanceLock const&) = delete;
  InstanceLock& operator=(InstanceLock const&) = delete;
  ~InstanceLock();

  std::filesystem::path const& path() const { return path_; }

 private:
  InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// "$XDG_RUNTIME_DIR/{name}.lock" when that folder is usable, else
// "{temp}/{name}-{uid}.lock" (the user id keeps users apart in a shared /tmp).
std::filesystem::path instance_lock_path(std::string const& name);

}  // namespace vellomi::platform
