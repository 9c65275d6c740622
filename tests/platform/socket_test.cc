// The listening socket and its connections, against a plain client
// socket on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <future>
#include <thread>

#include "core/errors.h"
#include "platform/listen_socket.h"

namespace vellomi::platform {
namespace {

// Tests listening sockets over real loopback TCP, with both ends in one thread. Binding to port 0
// lets the system pick a free port, which the listener or port_of then reports. A Client connects
// to that port, the test accepts the other end and checks what each side sees. Connecting before
// accepting works because the kernel completes the connection in the listen queue.
int port_of(NativeSocket handle) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// A connected client descriptor, closed with the object.
class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  void send(std::string const& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), 0), ssize_t(text.size())); }
  std::string receive_all() {
    std::string out;
    char buf[4096];
    // recv gives 0 when the peer has closed and -1 on an error; either ends the loop, so this
    // blocks until the connection is over.
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, std::size_t(n));
    return out;
  }
  // Setting fd_ to -1 lets the destructor run after an explicit close without closing a descriptor
  // number that may since have been reused.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(ListenSocket, BindsLoopbackAndRefusesATakenPort) {
  auto first = ListenSocket::server_bind("127.0.0.1", 0);
  EXPECT_GT(first->port(), 0);
  struct Case {
    std::string host;
    int port;
  } const cases[] = {{"127.0.0.1", first->port()}, {"127.0.0.1", 70000}, {"localhost", 0}, {"", 0}};
  // The port is still held by `first`, 70000 exceeds the 16-bit limit of 65535, and "localhost" is
  // a name rather than a numeric address.
  for (auto const& c : cases) {
    EXPECT_THROW(ListenSocket::server_bind(c.host, c.port), Error) << c.host << ":" << c.port;
  }
  first.reset();
  // Closed means free for the next one.
  auto again = ListenSocket::server_bind("127.0.0.1", 0);
  EXPECT_GT(again->port(), 0);
  auto v6 = ListenSocket::server_bind("::1", 0);
  EXPECT_GT(v6->port(), 0);
}

TEST(ListenSocket, AcceptsWaitingConnectionsOnlyAndHidesThemFromChildren) {
  auto listener = ListenSocket::server_bind("127.0.0.1", 0);
  NativeSocket handle = listener->release();
  ASSERT_NE(handle, NO_SOCKET);
  listener.reset();  // released: the socket stays open
  std::error_code ec;
  EXPECT_EQ(accept_connection(handle, ec), NO_SOCKET);
  EXPECT_FALSE(ec) << "nothing waiting is no failure";

  Client client(port_of(handle));
  ASSERT_TRUE(client.connected());
  NativeSocket conn = NO_SOCKET;
  // Up to 1000 tries 5 ms apart give the connection about five seconds to show up; an error ends
  // the loop early.
  for (int i = 0; i < 1000 && conn == NO_SOCKET && !ec; ++i) {
    conn = accept_connection(handle, ec);
    if (conn == NO_SOCKET) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(conn, NO_SOCKET) << ec.message();
  int fd = static_cast<int>(conn);
  // On Linux an accepted socket does not inherit the listener's flags, so both are checked on the
  // connection itself. A child that inherited the descriptor would keep the connection open after
  // the close below.
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  ::close(fd);
  EXPECT_EQ(client.receive_all(), "");  // the close reached the client
  ::close(static_cast<int>(handle));
}

}  // namespace
}  // namespace vellomi::platform
