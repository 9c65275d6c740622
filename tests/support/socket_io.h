#pragma once
// Socket reads and writes for the test clients and servers that retry when a
// signal interrupts them. A socket with a receive or send time-out returns
// EINTR even for a handler installed with SA_RESTART, and the engine's
// children end with a SIGCHLD at any moment.
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace vellomi::testing {

inline ssize_t recv_some(int fd, void* buf, std::size_t size, int flags = 0) {
  ssize_t n;
  do n = ::recv(fd, buf, size, flags);
  while (n < 0 && errno == EINTR);
  return n;
}

inline ssize_t send_some(int fd, void const* buf, std::size_t size) {
  ssize_t n;
  do n = ::send(fd, buf, size, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace vellomi::testing
