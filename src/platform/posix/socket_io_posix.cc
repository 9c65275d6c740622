/*
 * Reads from and writes to a socket descriptor that the stream closes at its end. Both transfer
 * methods try the system call first and, when it fails, let wait_ready() decide from errno whether
 * to retry at once, poll until the deadline or give up with an error.
 */
#include "platform/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vellomi::platform {

namespace {

constexpr std::size_t MAX_PIECES = 16;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

SocketStream::~SocketStream() { ::close(fd_); }

std::size_t SocketStream::read_some(void* data, std::size_t size, std::error_code& error) {
  error.clear();
  if (size == 0) return 0;
  for (;;) {
    ssize_t n = ::recv(fd_, data, size, 0);
    // Zero with a clear error means the peer has ended its sending side.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (!wait_ready(false, error)) return 0;
  }
}

std::size_t SocketStream::write_some(std::span<Piece const> pieces, std::error_code& error) {
  error.clear();
  iovec iov[MAX_PIECES];
  std::size_t count = 0;
  for (Piece const& piece : pieces) {
    // Pieces beyond 16 non-empty ones are left out, and sendmsg may take less than it was given,
    // so the caller must go on from the returned count.
    if (count == MAX_PIECES) break;
    if (piece.size == 0) continue;
    iov[count].iov_base = const_cast<void*>(piece.data);
    iov[count].iov_len = piece.size;
    ++count;
  }
  if (count == 0) return 0;
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  for (;;) {
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of raising SIGPIPE.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (!wait_ready(true, error)) return 0;
  }
}

bool SocketStream::has_pending_input() const {
  char c;
  // Peeking leaves the byte for the next read; end of stream and errors both give false.
  return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void SocketStream::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

// Must directly follow the failed call, because it starts from that call's errno.
bool SocketStream::wait_ready(bool for_write, std::error_code& error) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) {
    error = last_error();
    return false;
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      error = std::make_error_code(std::errc::timed_out);
      return false;
    }
    pollfd p{fd_, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    // The cap keeps the value within int: with 150000 ms left, the rounds are 60000, 60000 and
    // about 30000.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) {
      error = last_error();
      return false;
    }
  }
}

}  // namespace vellomi::platform
