#pragma once
// A deliberately dumb HTTP client for the server tests: it sends exactly the
// bytes it is given, so malformed and hostile requests can be written out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/text.h"

namespace vellomi::testing {

struct RawReply {
  std::string raw;          // everything received before the server closed
  std::string status_line;  // "HTTP/1.0 200 OK"
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A connected socket; closes itself.
class ClientSocket {
 public:
  explicit ClientSocket(int port, int timeout_seconds = 60) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval tv{timeout_seconds, 0};  // a server that never answers fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
  }
  ~ClientSocket() { ::close(fd_); }
  ClientSocket(ClientSocket const&) = delete;
  ClientSocket& operator=(ClientSocket const&) = delete;

  // A signal to the process (a child's end, while a route runs one) breaks
  // off a call with a time limit even under SA_RESTART; it is no answer.
  ssize_t receive(char* buf, std::size_t size) {
    for (;;) {
      ssize_t n = ::recv(fd_, buf, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  // False when the server stopped taking bytes (closed or reset).
  bool send_all(std::string const& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until the server closes (or resets) the connection.
  std::string receive_all() {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = receive(buf, sizeof(buf));
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Reads one reply with a Content-Length (on a kept connection), keeping
  // what follows it for the next call; nullopt when the server closed first.
  std::optional<std::string> receive_one() {
    for (;;) {
      auto head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = lower_ascii(pending_.substr(0, head_end));
        auto at = head.find("\r\ncontent-length:");
        std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
        std::size_t whole = head_end + 4 + length;
        if (pending_.size() >= whole) {
          std::string reply = pending_.substr(0, whole);
          pending_.erase(0, whole);
          return reply;
        }
      }
      char buf[65536];
      ssize_t n = receive(buf, sizeof(buf));
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // True once the server has closed the connection (end of stream or reset).
  bool closed_by_server() {
    if (!pending_.empty()) return false;
    char c;
    ssize_t n = receive(&c, 1);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
  std::string pending_;  // received past the last reply receive_one gave
};

inline RawReply parse_reply(std::string raw) {
  RawReply r;
  r.raw = std::move(raw);
  auto head_end = r.raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return r;
  std::string head = r.raw.substr(0, head_end);
  r.body = r.raw.substr(head_end + 4);
  auto lines = split(head, "\r\n");
  if (lines.empty()) return r;
  r.status_line = lines[0];
  auto sp = r.status_line.find(' ');
  if (sp != std::string::npos) r.status = std::atoi(r.status_line.c_str() + sp + 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    r.headers[lower_ascii(lines[i].substr(0, colon))] = trim(lines[i].substr(colon + 1));
  }
  return r;
}

// Sends the bytes, then reads the whole reply.
inline RawReply exchange(int port, std::string const& request) {
  ClientSocket s(port);
  s.send_all(request);
  return parse_reply(s.receive_all());
}

// A well-formed request with the given extra header lines ("Name: value\r\n"…).
inline std::string request(std::string const& method, std::string const& target, std::string const& headers,
                           std::string const& body = "") {
  std::string out = method + " " + target + " HTTP/1.1\r\n" + headers;
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

}  // namespace vellomi::testing
