#pragma once
// The listening socket of the local server. Another process that holds the
// port makes the bind fail, so the caller moves on to the next port. Once
// bound, the handle goes to the server's event loop, which waits on it and
// takes each connection through accept_connection().
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace vellomi::platform {

// A socket descriptor (a SOCKET on Windows), as the event loop takes it.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket NO_SOCKET = -1;

class ListenSocket {
 public:
  // Binds and listens on host (an IP literal) and port; port 0 takes one the
  // system picks. Throws OSError when the address is in use, ValueError when
  // host is not an IP address.
  static std::unique_ptr<ListenSocket> server_bind(std::string const& host, int port);
  // Closes the socket unless it was released.
  ~ListenSocket();
  ListenSocket(ListenSocket const&) = delete;
  ListenSocket& operator=(ListenSocket const&) = delete;

  int port() const { return port_; }
  bool is_v6() const { return v6_; }
  // Hands the (non-blocking) socket to its new owner, who closes it.
  NativeSocket release();

 private:
  ListenSocket(NativeSocket handle, int port, bool v6) : handle_(handle), port_(port), v6_(v6) {}
  NativeSocket handle_;
  int port_;
  bool v6_;
};

// Takes one waiting connection: non-blocking and never inherited by a child
// process (a child holding it would keep the page waiting for the reply's
// end). NO_SOCKET when none is waiting (error clear) or on failure (error
// set; std::errc::too_many_files_open when the descriptor table is full).
NativeSocket accept_connection(NativeSocket listener, std::error_code& error);

// Where accept_connection() cannot serve the event loop (Windows, whose loop
// completes accepts itself), the loop takes connections with its own accept
// and hands each to keep_from_children() at once.
bool loop_accepts();
void keep_from_children(NativeSocket connection);

// The send flag that lets a connection's last bytes wait for its close (or
// shutdown), so they leave in one segment with its end instead of two; 0
// where the system has no such flag.
int send_flag_before_close();

}  // namespace vellomi::platform
