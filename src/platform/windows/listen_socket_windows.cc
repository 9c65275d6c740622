#include "platform/listen_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "core/errors.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {

namespace {

// SOCKET values are kernel handles: 32 significant bits, so the interface's
// int carries them as they are.
SOCKET to_socket(int fd) { return static_cast<SOCKET>(static_cast<std::uintptr_t>(static_cast<unsigned>(fd))); }
int to_int(SOCKET s) { return static_cast<int>(static_cast<unsigned>(s)); }
HANDLE to_event(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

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
  // A manual-reset event: once woken, every later accept_next() returns at once.
  HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake) {
    DWORD err = ::GetLastError();
    ::closesocket(s);
    fail("CreateEvent", static_cast<int>(err));
  }
  return std::unique_ptr<ListenSocket>(
      new ListenSocket(to_int(s), static_cast<int>(reinterpret_cast<std::intptr_t>(wake)), bound_port));
}

ListenSocket::~ListenSocket() {
  close();
  ::CloseHandle(to_event(wake_fd_));
}

void ListenSocket::close() {
  if (fd_ != -1) ::closesocket(to_socket(fd_));
  fd_ = -1;
}

int ListenSocket::accept_next() {
  for (;;) {
    if (fd_ == -1) return -1;
    if (::WaitForSingleObject(to_event(wake_fd_), 0) == WAIT_OBJECT_0) return -1;
    SOCKET s = to_socket(fd_);
    windows::Handle ready(::WSACreateEvent());
    if (!ready || ::WSAEventSelect(s, ready.get(), FD_ACCEPT) != 0) return -1;
    SOCKET conn = ::accept(s, nullptr, nullptr);
    if (conn == INVALID_SOCKET) {
      int err = ::WSAGetLastError();
      if (err != WSAEWOULDBLOCK && err != WSAECONNRESET && err != WSAEMFILE && err != WSAENOBUFS)
        return -1;
      HANDLE both[2] = {ready.get(), to_event(wake_fd_)};
      DWORD r = ::WaitForMultipleObjects(2, both, FALSE, err == WSAEWOULDBLOCK ? INFINITE : 100);
      if (r == WAIT_OBJECT_0 + 1 || r == WAIT_FAILED) return -1;
      continue;
    }
    // The accepted socket inherits the event selection; drop it and keep the
    // socket non-blocking, as the transport expects.
    ::WSAEventSelect(conn, nullptr, 0);
    u_long nonblocking = 1;
    ::ioctlsocket(conn, FIONBIO, &nonblocking);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(conn), HANDLE_FLAG_INHERIT, 0);
    return to_int(conn);
  }
}

void ListenSocket::wake() { ::SetEvent(to_event(wake_fd_)); }

void close_connection(int fd) {
  if (fd != -1) ::closesocket(to_socket(fd));
}

}  // namespace vellomi::platform
