#include "platform/listen_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <system_error>

#include "core/errors.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {

namespace {

[[noreturn]] void fail(std::string const& what, int err) {
  throw OSError(what + ": " + windows::system_text(static_cast<DWORD>(err)));
}

void start_winsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data{};
    result = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0) fail("WSAStartup", result);
}

}  // namespace

std::unique_ptr<ListenSocket> ListenSocket::server_bind(std::string const& host, int port) {
  if (port < 0 || port > 65535) throw OSError("port out of range: " + std::to_string(port));
  start_winsock();
  sockaddr_storage addr{};
  int addr_len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(port));
    addr_len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(port));
    addr_len = sizeof(sockaddr_in6);
  } else {
    throw ValueError("not an IP address: " + host);
  }

  // Not inherited: a yt-dlp child must never hold the port.
  SOCKET s = ::WSASocketW(addr.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) fail("socket", ::WSAGetLastError());
  // Exclusive use: without it another program binding with SO_REUSEADDR could
  // share a port in use and take over new connections.
  BOOL one = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char const*>(&one), sizeof one) != 0) {
    int err = ::WSAGetLastError();
    ::closesocket(s);
    fail("setsockopt", err);
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 || ::listen(s, SOMAXCONN) != 0) {
    int err = ::WSAGetLastError();
    ::closesocket(s);
    fail("bind " + host + ":" + std::to_string(port), err);
  }
  sockaddr_storage bound{};
  int bound_len = sizeof(bound);
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    int err = ::WSAGetLastError();
    ::closesocket(s);
    fail("getsockname", err);
  }
  int bound_port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                              : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  // Non-blocking, so that taking the waiting connections stops when none is left.
  u_long nonblocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
    int err = ::WSAGetLastError();
    ::closesocket(s);
    fail("ioctlsocket", err);
  }
  return std::unique_ptr<ListenSocket>(
      new ListenSocket(static_cast<NativeSocket>(s), bound_port, bound.ss_family == AF_INET6));
}

ListenSocket::~ListenSocket() {
  if (handle_ != NO_SOCKET) ::closesocket(static_cast<SOCKET>(handle_));
}

NativeSocket ListenSocket::release() {
  NativeSocket handle = handle_;
  handle_ = NO_SOCKET;
  return handle;
}

NativeSocket accept_connection(NativeSocket listener, std::error_code& error) {
  error.clear();
  for (;;) {
    // Never inherited by a child, and non-blocking like the listener.
    SOCKET conn = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (conn != INVALID_SOCKET) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(conn), HANDLE_FLAG_INHERIT, 0);
      u_long nonblocking = 1;
      ::ioctlsocket(conn, FIONBIO, &nonblocking);
      return static_cast<NativeSocket>(conn);
    }
    int err = ::WSAGetLastError();
    switch (err) {
      case WSAECONNRESET:  // a handshake that went away: the next one may be waiting
      case WSAEINTR:
        continue;
      case WSAEWOULDBLOCK:
        return NO_SOCKET;
      case WSAEMFILE:
      case WSAENOBUFS:
        error = std::make_error_code(std::errc::too_many_files_open);
        return NO_SOCKET;
      default:
        error = std::error_code(err, std::system_category());
        return NO_SOCKET;
    }
  }
}

// The loop's overlapped accepts complete through its completion port; a
// readiness wait on the listener does not serve it there.
bool loop_accepts() { return true; }

void keep_from_children(NativeSocket connection) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(connection)), HANDLE_FLAG_INHERIT, 0);
}

int send_flag_before_close() { return 0; }

}  // namespace vellomi::platform
