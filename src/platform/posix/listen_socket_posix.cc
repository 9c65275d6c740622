#include "platform/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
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
  return std::unique_ptr<ListenSocket>(new ListenSocket(fd, bound_port, addr.ss_family == AF_INET6));
}

ListenSocket::~ListenSocket() {
  if (handle_ != NO_SOCKET) ::close(static_cast<int>(handle_));
}

NativeSocket ListenSocket::release() {
  NativeSocket handle = handle_;
  handle_ = NO_SOCKET;
  return handle;
}

NativeSocket accept_connection(NativeSocket listener, std::error_code& error) {
  error.clear();
  for (;;) {
    int conn = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn >= 0) return conn;
    switch (errno) {
      case EINTR:
      case ECONNABORTED:  // a handshake that went away: the next one may be waiting
        continue;
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return NO_SOCKET;
      default:
        error = std::error_code(errno, std::generic_category());
        return NO_SOCKET;
    }
  }
}

bool loop_accepts() { return false; }

void keep_from_children(NativeSocket connection) {
  int fd = static_cast<int>(connection);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int send_flag_before_close() {
#ifdef MSG_MORE
  return MSG_MORE;
#else
  return 0;
#endif
}

}  // namespace vellomi::platform
