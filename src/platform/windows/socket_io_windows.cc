/*
 * Reads and writes a non-blocking socket as if it blocked, up to the stream's deadline. Each
 * transfer is tried first; when it fails, wait_ready() decides between trying again and giving up
 * with an error. The stream owns the socket and closes it when destroyed.
 */
#include "platform/socket_io.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace vellomi::platform {

namespace {

constexpr std::size_t MAX_PIECES = 16;

// Going through unsigned keeps a negative int from being sign-extended into the wider SOCKET.
SOCKET to_socket(int fd) { return static_cast<SOCKET>(static_cast<std::uintptr_t>(static_cast<unsigned>(fd))); }

std::error_code socket_error(int err) { return std::error_code(err, std::system_category()); }

}  // namespace

SocketStream::~SocketStream() { ::closesocket(to_socket(fd_)); }

std::size_t SocketStream::read_some(void* data, std::size_t size, std::error_code& error) {
  error.clear();
  if (size == 0) return 0;
  int const want = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  for (;;) {
    int n = ::recv(to_socket(fd_), static_cast<char*>(data), want, 0);
    // Zero with no error means the peer has finished sending; a zero size also returns 0, but
    // without touching the socket.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (!wait_ready(false, error)) return 0;
  }
}

// May send less than was given: empty pieces are skipped and those past the sixteenth filled slot
// are left out, so the caller must go on from the returned count.
std::size_t SocketStream::write_some(std::span<Piece const> pieces, std::error_code& error) {
  error.clear();
  WSABUF bufs[MAX_PIECES];
  DWORD count = 0;
  for (Piece const& piece : pieces) {
    if (count == MAX_PIECES) break;
    if (piece.size == 0) continue;
    bufs[count].buf = static_cast<char*>(const_cast<void*>(piece.data));
    bufs[count].len = static_cast<ULONG>(std::min<std::size_t>(piece.size, 1 << 30));
    ++count;
  }
  if (count == 0) return 0;
  for (;;) {
    DWORD sent = 0;
    if (::WSASend(to_socket(fd_), bufs, count, &sent, 0, nullptr, nullptr) == 0) return sent;
    if (!wait_ready(true, error)) return 0;
  }
}

bool SocketStream::has_pending_input() const {
  u_long waiting = 0;
  return ::ioctlsocket(to_socket(fd_), FIONREAD, &waiting) == 0 && waiting > 0;
}

void SocketStream::shutdown_send() { ::shutdown(to_socket(fd_), SD_SEND); }

// Must directly follow the failed call, since it reads that call's error from WSAGetLastError().
bool SocketStream::wait_ready(bool for_write, std::error_code& error) {
  int err = ::WSAGetLastError();
  if (err == WSAEINTR) return true;
  if (err != WSAEWOULDBLOCK) {
    error = socket_error(err);
    return false;
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      error = std::make_error_code(std::errc::timed_out);
      return false;
    }
    WSAPOLLFD p{};
    p.fd = to_socket(fd_);
    p.events = for_write ? POLLWRNORM : POLLRDNORM;
    // A poll lasts at most a minute: with 90000 ms left it waits 60000, then the loop measures
    // again and waits the remaining 30000.
    int r = ::WSAPoll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (r > 0) return true;
    if (r < 0) {
      error = socket_error(::WSAGetLastError());
      return false;
    }
  }
}

}  // namespace vellomi::platform
