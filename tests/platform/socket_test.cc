// The listening socket and the connection stream, against a plain client
// socket on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>
#include <thread>

#include "core/errors.h"
#include "platform/listen_socket.h"
#include "platform/socket_io.h"

namespace vellomi::platform {
namespace {

using Clock = SocketStream::Clock;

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
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, std::size_t(n));
    return out;
  }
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
  for (auto const& c : cases) {
    EXPECT_THROW(ListenSocket::server_bind(c.host, c.port), Error) << c.host << ":" << c.port;
  }
  first->close();
  // Closed means free for the next one.
  auto again = ListenSocket::server_bind("127.0.0.1", 0);
  EXPECT_GT(again->port(), 0);
  auto v6 = ListenSocket::server_bind("::1", 0);
  EXPECT_GT(v6->port(), 0);
}

TEST(ListenSocket, AcceptsUntilWoken) {
  auto listener = ListenSocket::server_bind("127.0.0.1", 0);
  Client client(listener->port());
  ASSERT_TRUE(client.connected());
  int conn = listener->accept_next();
  ASSERT_GE(conn, 0);
  close_connection(conn);
  EXPECT_EQ(client.receive_all(), "");  // the close reached the client

  auto waiting = std::async(std::launch::async, [&] { return listener->accept_next(); });
  listener->wake();
  EXPECT_EQ(waiting.get(), -1);
  EXPECT_EQ(listener->accept_next(), -1);  // and stays woken
}

struct Pair {
  std::unique_ptr<ListenSocket> listener = ListenSocket::server_bind("127.0.0.1", 0);
  Client client{listener->port()};
  SocketStream server{listener->accept_next()};
};

TEST(SocketStream, ReadsWhatComesAndTheEnd) {
  Pair p;
  p.server.set_deadline(Clock::now() + std::chrono::seconds(60));
  p.client.send("요청 한 줄");
  std::string got;
  char buf[64];
  std::error_code ec;
  while (got.size() < std::string("요청 한 줄").size()) {
    std::size_t n = p.server.read_some(buf, sizeof buf, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_GT(n, 0u);
    got.append(buf, n);
  }
  EXPECT_EQ(got, "요청 한 줄");
  EXPECT_FALSE(p.server.has_pending_input());
  p.client.send("more");
  // Waiting input is seen without being taken.
  std::size_t n = p.server.read_some(buf, 1, ec);
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(p.server.has_pending_input());
  EXPECT_EQ(p.server.read_some(buf, sizeof buf, ec), 3u);
  p.client.close();
  EXPECT_EQ(p.server.read_some(buf, sizeof buf, ec), 0u);
  EXPECT_FALSE(ec);  // the end of the stream is no failure
}

TEST(SocketStream, ASilentPeerMeetsTheDeadline) {
  Pair p;
  p.server.set_deadline(Clock::now() + std::chrono::milliseconds(50));
  char buf[16];
  std::error_code ec;
  EXPECT_EQ(p.server.read_some(buf, sizeof buf, ec), 0u);
  EXPECT_EQ(ec, std::errc::timed_out);
}

TEST(SocketStream, GatheredPiecesArriveInOrderAndTheSendSideCloses) {
  Pair p;
  p.server.set_deadline(Clock::now() + std::chrono::seconds(60));
  std::string const head = "HTTP/1.0 200 OK\r\n\r\n";
  std::string const body(300000, 'b');  // more than one window: partial sends
  std::string sent;
  std::size_t done = 0;
  std::string const whole = head + body;
  auto reader = std::async(std::launch::async, [&] { return p.client.receive_all(); });
  while (done < whole.size()) {
    std::size_t split = std::min(done, head.size());
    std::array<SocketStream::Piece, 3> pieces = {
        SocketStream::Piece{head.data() + split, head.size() - split},
        SocketStream::Piece{"", 0},
        SocketStream::Piece{body.data() + (done - split), body.size() - (done - split)}};
    std::error_code ec;
    std::size_t n = p.server.write_some(pieces, ec);
    ASSERT_FALSE(ec) << ec.message();
    done += n;
  }
  p.server.shutdown_send();
  EXPECT_EQ(reader.get(), whole);
}

TEST(SocketStream, AVanishedPeerIsAnErrorNotASignal) {
  Pair p;
  p.server.set_deadline(Clock::now() + std::chrono::seconds(60));
  p.client.close();
  std::string const chunk(65536, 'x');
  SocketStream::Piece piece{chunk.data(), chunk.size()};
  std::error_code ec;
  // The first sends may still be taken in; a reset peer fails a later one.
  for (int i = 0; i < 100 && !ec; ++i) p.server.write_some({&piece, 1}, ec);
  EXPECT_TRUE(ec);
  EXPECT_NE(ec, std::errc::timed_out);
}

}  // namespace
}  // namespace vellomi::platform
