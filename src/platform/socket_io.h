#pragma once
// One connected socket, served by one thread: blocking reads and writes over
// a non-blocking descriptor (see listen_socket.h), each of which gives up at
// a deadline. One thread per connection, so waiting on the descriptor itself
// does what an event loop would.
#include <chrono>
#include <cstddef>
#include <span>
#include <system_error>

namespace vellomi::platform {

class SocketStream {
 public:
  using Clock = std::chrono::steady_clock;
  struct Piece {
    void const* data;
    std::size_t size;
  };

  // Takes over the descriptor; the destructor closes it.
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream();
  SocketStream(SocketStream const&) = delete;
  SocketStream& operator=(SocketStream const&) = delete;

  void set_deadline(Clock::time_point when) { deadline_ = when; }

  // Waits for input and reads what has come, at least one byte. At the end of
  // the stream: 0 with `error` clear. On failure: 0 with `error` set, to
  // std::errc::timed_out when the deadline passed first.
  std::size_t read_some(void* data, std::size_t size, std::error_code& error);
  // Sends from the pieces in one gather (the first ones when there are many),
  // waiting while the peer's window is full; the bytes sent, perhaps fewer
  // than offered. Failures as for read_some. A vanished peer is an error,
  // never a signal.
  std::size_t write_some(std::span<Piece const> pieces, std::error_code& error);

  // True when input is waiting to be read (without waiting or consuming it).
  bool has_pending_input() const;
  // Tells the peer that nothing more will be sent.
  void shutdown_send();

 private:
  // After a call that would have blocked: true once the socket is ready.
  bool wait_ready(bool for_write, std::error_code& error);

  int fd_;
  Clock::time_point deadline_ = Clock::now();
};

}  // namespace vellomi::platform
