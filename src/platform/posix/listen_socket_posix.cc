#include "platform/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace vellomi::platform {

namespace {

[[noreturn]] void fail(std::string const& what, int err) {
  throw OSError(what + ": " + std::strerror(err));
}

}  // namespace

std::unique_ptr<ListenSocket> ListenSocket::server_bind(std::string const& host, int port) {
  if (port < 0 || port > 65535) throw OSError("port out of range: " + std::to_string(port));
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof(sockaddr_in6);
  } else {
    throw ValueError("not an IP address: " + host);
  }

  // Close-on-exec: a yt-dlp child must never inherit the port.
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) fail("socket", errno);
  // No SO_REUSEPORT: a port held by anyone must refuse us. SO_REUSEADDR means
  // less here than on Windows: Linux still refuses a port that any socket
  // listens on, and only lets us past the closed connections that every
  // HTTP/1.0 reply leaves waiting on our own port for a minute.
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    int err = errno;
    ::close(fd);
    fail("setsockopt", err);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    fail("bind " + host + ":" + std::to_string(port), err);
  }
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    int err = errno;
    ::close(fd);
    fail("getsockname", err);
  }
  int bound_port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                              : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    int err = errno;
    ::close(fd);
    fail("eventfd", err);
  }
  return std::unique_ptr<ListenSocket>(new ListenSocket(fd, wake_fd, bound_port));
}

ListenSocket::~ListenSocket() {
  close();
  ::close(wake_fd_);
}

void ListenSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int ListenSocket::accept_next() {
  for (;;) {
    if (fd_ < 0) return -1;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents) return -1;
    if (!(fds[0].revents & POLLIN)) continue;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn >= 0) return conn;
    // Aborted handshakes, a busy descriptor table: keep serving the others.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      ::poll(fds + 1, 1, 100);  // back off instead of spinning; wake still wins
      if (fds[1].revents) return -1;
    }
  }
}

void ListenSocket::wake() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof(one));
}

void close_connection(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace vellomi::platform
