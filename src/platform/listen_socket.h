#pragma once
// The listening socket of the local server. Another process that holds the
// port makes the bind fail, so the caller moves on to the next port.
// Connections are plain descriptors that socket_io.h serves.
#include <memory>
#include <string>

namespace vellomi::platform {

class ListenSocket {
 public:
  // Binds and listens on host (an IP literal) and port; port 0 takes one the
  // system picks. Throws OSError when the address is in use, ValueError when
  // host is not an IP address.
  static std::unique_ptr<ListenSocket> server_bind(std::string const& host, int port);
  ~ListenSocket();
  ListenSocket(ListenSocket const&) = delete;
  ListenSocket& operator=(ListenSocket const&) = delete;

  int port() const { return port_; }
  // Waits for the next connection and returns its descriptor (non-blocking,
  // not inherited by child processes); -1 once wake() has been called.
  int accept_next();
  // Makes accept_next() return -1 from now on; callable from any thread.
  void wake();
  // Closes the listening socket (the port is free again); wake() stays usable.
  void close();

 private:
  ListenSocket(int fd, int wake_fd, int port) : fd_(fd), wake_fd_(wake_fd), port_(port) {}
  int fd_;
  int wake_fd_;
  int port_;
};

// Closes a connection descriptor that was never handed to the transport.
void close_connection(int fd);

}  // namespace vellomi::platform
