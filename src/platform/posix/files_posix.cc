/*
 * Wraps the system calls for creating, replacing, moving, stamping and restricting files and
 * folders. Failures mostly become an OSError built by failure(), while file_stamp and
 * creation_time return nullopt and move_no_replace returns false for a taken name. Names are
 * claimed by calls that fail if something is already there, so there is no gap between a check and
 * the creation.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/errors.h"
#include "core/utf8_path.h"

namespace vellomi::platform {

namespace fs = std::filesystem;

namespace {

// Takes the error number by value, so building the text cannot disturb it through errno.
std::string failure(char const* what, fs::path const& path, int err) {
  return std::string(what) + " " + path_to_utf8(path) + ": " + std::strerror(err);
}

}  // namespace

void write_new_file_durably(fs::path const& path, std::string_view bytes, std::optional<fs::perms> mode) {
  // Created with no more rights than asked for, so no one can open it in
  // between; set again afterwards, so the umask cannot take any away.
  mode_t bits = mode ? static_cast<mode_t>(*mode & fs::perms::mask) : 0666;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
  if (fd < 0) throw OSError(failure("cannot create", path, errno));
  int err = 0;
  if (mode && ::fchmod(fd, bits) != 0) err = errno;
  std::size_t done = 0;
  // write may take only part of the data, so done moves on by what was accepted: of 10 bytes with
  // 4 taken, the next call offers the last 6.
  while (!err && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += std::size_t(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  // close can report a late write error, but an earlier error is kept since it is nearer the
  // cause.
  if (::close(fd) != 0 && !err) err = errno;
  // The exclusive create proves the file is ours, so a half-written one can be removed without
  // touching anybody else's.
  if (err) {
    ::unlink(path.c_str());
    throw OSError(failure("cannot write", path, err));
  }
}

void replace_file(fs::path const& from, fs::path const& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw OSError(failure("cannot replace", to, errno));
}

std::optional<FileStamp> file_stamp(fs::path const& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Size plus modification time in nanoseconds: 5 s and 7 ns become 5000000007.
  return FileStamp{static_cast<std::uintmax_t>(st.st_size),
                   std::int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::optional<double> creation_time(fs::path const& path) {
  struct statx stx{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &stx) != 0)
    return std::nullopt;
  // Not every file system records a birth time; the returned mask tells, and the last status
  // change stands in for it.
  auto const& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::FILE* open_c_file(fs::path const& path, char const* mode) { return std::fopen(path.c_str(), mode); }

std::optional<std::string> c_library_file_name(fs::path const& path) { return path.native(); }

// True means moved, false means the target name was taken and nothing changed; other failures
// throw.
bool move_no_replace(fs::path const& from, fs::path const& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // These three say that the kernel or file system lacks the no-replace flag, so the two-step way
  // below is tried.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    throw OSError(failure("cannot move", to, errno));
  // A file system without that rename: claim the name with an exclusive
  // create (which follows no link), then rename over the claimed file.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw OSError(failure("cannot move", to, errno));
  }
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Saved before unlink, which may overwrite errno. The unlink removes the empty placeholder
    // made above.
    int err = errno;
    ::unlink(to.c_str());
    throw OSError(failure("cannot move", to, err));
  }
  return true;
}

void make_own_folder(fs::path const& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return;
  if (errno != EEXIST) throw OSError(failure("cannot create", path, errno));
  struct stat st{};
  // lstat, not stat, so a symbolic link in this place is refused even when it leads to a folder of
  // this user.
  if (::lstat(path.c_str(), &st) != 0) throw OSError(failure("cannot create", path, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw OSError(failure("cannot create", path, EEXIST));
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
    throw OSError(failure("cannot create", path, errno));
}

fs::path make_private_folder(fs::path const& parent, std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    fs::path folder = parent / path_from_utf8(std::string(prefix) + random_hex(12));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    // Only a name collision is tried again, with a new random name, up to 101 attempts in all.
    if (errno != EEXIST || attempt >= 100) throw OSError(failure("cannot create", folder, errno));
  }
}

void make_owner_only(fs::path const& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    // A path that has vanished, here or before the chmod, has nothing left to restrict and counts
    // as done.
    if (errno == ENOENT) return;
    throw OSError(failure("cannot examine", path, errno));
  }
  mode_t bits;
  if (S_ISDIR(st.st_mode)) bits = 0700;
  else if (S_ISREG(st.st_mode)) bits = (st.st_mode & 0111) ? 0700 : 0600;
  else return;  // a link's own bits mean nothing; its target is not ours to change
  if ((st.st_mode & 07777) == bits) return;
  if (::chmod(path.c_str(), bits) != 0 && errno != ENOENT) throw OSError(failure("cannot restrict", path, errno));
}

}  // namespace vellomi::platform
