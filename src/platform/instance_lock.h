#pragma once
// The named per-user mutex that keeps a second instance from starting: an
// exclusive flock on a file in a folder only the user can write (the data
// folder), held for the object's life; a named mutex of the user's session
// where the system has them (Windows), which needs no folder.
#include <filesystem>
#include <optional>
#include <string>

namespace vellomi::platform {

class InstanceLock {
 public:
  // nullopt when another process holds the lock. Throws OSError when the lock
  // file cannot be opened (or belongs to another user).
  static std::optional<InstanceLock> try_acquire(std::filesystem::path const& folder, std::string const& name);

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

// Asks the instance that holds the lock `name` to show its page again (its
// small window's open action). False when no instance answered or the
// system has no such channel here; the caller then says it is running.
bool ask_instance_to_show(std::string const& name);

// "{folder}/{name}.lock", whatever the environment says: a shared folder
// (/tmp, a runtime folder that is missing) would let another account take
// the name first. On Windows the mutex's name.
std::filesystem::path instance_lock_path(std::filesystem::path const& folder, std::string const& name);

}  // namespace vellomi::platform
