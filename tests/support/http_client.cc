/*
 * Opens one loopback connection for each request, sends the text and takes the reply apart.
 * http_request builds the request, passes it to http_raw and parses what that returns, blocking
 * throughout. It asks for "Connection: close" because http_raw ignores Content-Length and reads
 * until the peer closes or time runs out. The address helpers get a port and token out of a
 * printed page address for use in later requests.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "core/text.h"
#include "support/socket_io.h"

namespace vellomi::testing {

std::string http_raw(int port, std::string const& request, double timeout_s) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send_some(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) break;  // the server may close early on purpose
    sent += static_cast<std::size_t>(n);
  }
  std::string out;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  char buf[65536];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 200 ms so the deadline is checked even when nothing arrives. At the
    // deadline the bytes read so far are returned, with no exception.
    int r = ::poll(&p, 1, 200);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = recv_some(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

HttpReply parse_http_reply(std::string const& raw) {
  HttpReply reply;
  auto head_end = raw.find("\r\n\r\n");
  // Without a blank line head_end is npos, so everything counts as head and the body stays empty.
  std::string head = raw.substr(0, head_end);
  reply.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  auto lines = split(head, "\r\n");
  if (lines.empty()) return reply;
  reply.status_line = lines[0];
  auto sp = lines[0].find(' ');
  // atoi stops at the first non-digit: "HTTP/1.1 404 Not Found" gives 404.
  if (sp != std::string::npos) reply.status = std::atoi(lines[0].c_str() + sp + 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    // A repeated header keeps its last value.
    reply.headers[lower_ascii(lines[i].substr(0, colon))] = trim(lines[i].substr(colon + 1));
  }
  return reply;
}

HttpReply http_request(int port, std::string const& method, std::string const& target, std::string const& body,
                       std::string const& extra_headers, std::string const& content_type) {
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  if (lower_ascii(extra_headers).find("host:") == std::string::npos)
    req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  req += extra_headers;
  if (method == "POST") {
    if (!content_type.empty()) req += "Content-Type: " + content_type + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "Connection: close\r\n\r\n" + body;
  return parse_http_reply(http_raw(port, req));
}

int port_of_url(std::string const& url) {
  std::string const prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return 0;
  return std::atoi(url.c_str() + prefix.size());
}

PageAddress parse_page_address(std::string const& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  PageAddress out;
  int port = port_of_url(text);
  // Rebuilt from the parsed number, so the line must match exactly: ":080/#t=" parses as 80 and
  // then fails the comparison. The port is set last, so a line without a token still gives port 0.
  std::string const base = "http://127.0.0.1:" + std::to_string(port) + "/#t=";
  if (port <= 0 || text.rfind(base, 0) != 0) return out;
  out.token = text.substr(base.size());
  if (out.token.empty()) return out;
  out.port = port;
  return out;
}

std::string token_header(std::string const& token) { return "X-Vellomi-Token: " + token + "\r\n"; }

}  // namespace vellomi::testing
