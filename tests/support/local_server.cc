/*
 * Runs an HTTP server on loopback for tests, with one thread that accepts connections and one more
 * per connection. An accepted socket goes to serve_connection, which parses requests in turn, asks
 * answer() for the reply and writes it through send_all at the rate answer() found. Settings,
 * request log, workers and open sockets are shared with the test's thread under mu_, so settings
 * may change while the server runs and count from the next request answered. Shutdown needs its
 * order: the acceptor ends, the open sockets are shut, then the workers are joined.
 */
#include "support/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/socket_io.h"

namespace vellomi::testing {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Also removes the "\r" that std::getline leaves on header lines. A string of only whitespace
// gives "".
std::string trim_ws(std::string const& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Decodes in one pass, so a decoded '%' is not decoded again: "%2541" becomes "%41". A '%' without
// two hex digits after it, as in "50%" or "%4", stays as it is. In a path '+' is an ordinary
// character.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

char const* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string media_type(fs::path const& p) {
  std::string ext = lower(p.extension().string());
  if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
  if (ext == ".m4a") return "audio/mp4";
  if (ext == ".m4s") return "video/iso.segment";
  if (ext == ".webm") return "video/webm";
  if (ext == ".mpd") return "application/dash+xml";
  if (ext == ".m3u8") return "application/vnd.apple.mpegurl";
  if (ext == ".vtt") return "text/vtt; charset=utf-8";
  if (ext == ".srt") return "application/x-subrip";
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Tells whether the header is present, even if empty. name must be given in lower case.
bool header_value(Response const& r, std::string const& name) {
  for (auto const& [k, v] : r.headers)
    if (lower(k) == name) return true;
  return false;
}

}  // namespace

std::string Request::header(std::string const& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? "" : it->second;
}

std::string Request::param(std::string const& name) const {
  auto it = query.find(name);
  return it == query.end() ? "" : it->second;
}

Response Response::text(std::string body, int status, std::string content_type) {
  Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

Response Response::json(std::string body, int status) {
  return text(std::move(body), status, "application/json; charset=utf-8");
}

LocalServer::LocalServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalServer::~LocalServer() { stop(); }

void LocalServer::stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  stop_cv_.notify_all();
  // The shutdown above wakes the blocked accept4. Once the acceptor is joined, no worker or socket
  // can be added, so the steps below miss none.
  if (acceptor_.joinable()) acceptor_.join();
  {
    // Ends workers blocked on the network; closing the socket is left to each worker.
    std::lock_guard<std::mutex> g(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the lock, because each worker takes mu_ before it ends; joining under it would
  // deadlock.
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers)
    if (t.joinable()) t.join();
  ::close(listen_fd_);
}

std::string LocalServer::url(std::string const& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalServer::serve_dir(fs::path root) {
  std::lock_guard<std::mutex> g(mu_);
  root_ = std::move(root);
}

void LocalServer::force_status(std::string const& path, int status) {
  std::lock_guard<std::mutex> g(mu_);
  statuses_[path] = status;
}

void LocalServer::clear_status(std::string const& path) {
  std::lock_guard<std::mutex> g(mu_);
  statuses_.erase(path);
}

void LocalServer::throttle(std::string const& path, std::size_t bytes_per_second) {
  std::lock_guard<std::mutex> g(mu_);
  // At least 1, since send_all takes a rate of 0 as no throttling.
  throttles_[path] = std::max<std::size_t>(1, bytes_per_second);
}

void LocalServer::clear_throttle(std::string const& path) {
  std::lock_guard<std::mutex> g(mu_);
  throttles_.erase(path);
}

void LocalServer::on(std::string const& prefix, Handler handler) {
  std::lock_guard<std::mutex> g(mu_);
  handlers_[prefix] = std::move(handler);
}

int LocalServer::hits(std::string const& path) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::vector<Request> LocalServer::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

void LocalServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) break;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    // Listed before its thread starts, so the worker can't try to remove its fd before it is
    // there.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

// Returns false on a send error or when stop() interrupts a throttled body. At a rate of 20000, a
// 5000-byte body goes out as 2000, 2000 and 1000 bytes with two pauses of 100 ms. Rates below 10
// still send 1 byte a step, about 10 a second.
bool LocalServer::send_all(int fd, std::string_view bytes, std::size_t rate) {
  // A throttled body goes out in tenths of the rate, ten times a second.
  std::size_t chunk = rate ? std::max<std::size_t>(1, rate / 10) : bytes.size();
  while (!bytes.empty()) {
    std::size_t n = std::min(chunk, bytes.size());
    std::size_t sent = 0;
    while (sent < n) {
      ssize_t w = ::send(fd, bytes.data() + sent, n - sent, MSG_NOSIGNAL);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      sent += static_cast<std::size_t>(w);
    }
    bytes.remove_prefix(n);
    if (rate && !bytes.empty()) {
      // The wait releases mu_, so other connections go on meanwhile. If stop() notifies just
      // before the wait begins, the predicate still sees it at the timeout, at most 100 ms later.
      std::unique_lock<std::mutex> g(mu_);
      if (stop_cv_.wait_for(g, std::chrono::milliseconds(100), [this] { return stopping_.load(); }))
        return false;
    }
  }
  return true;
}

// Handles requests until the client closes or asks to close, a send fails or the server stops. buf
// holds bytes read but not yet used: whatever follows one request's body is the start of the next,
// so pipelined requests work.
void LocalServer::serve_connection(int fd) {
  std::string buf;
  char tmp[65536];
  bool keep = true;
  while (keep && !stopping_) {
    // Head of the next request.
    std::size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t r = recv_some(fd, tmp, sizeof tmp);
      if (r <= 0) {
        keep = false;
        break;
      }
      buf.append(tmp, static_cast<std::size_t>(r));
      if (buf.size() > (1u << 20)) {
        keep = false;
        break;
      }
    }
    if (!keep) break;
    std::string head = buf.substr(0, head_end);
    buf.erase(0, head_end + 4);

    Request req;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    {
      std::istringstream first(trim_ws(line));
      std::string version;
      first >> req.method >> req.target >> version;
      if (version == "HTTP/1.0") keep = false;
    }
    while (std::getline(lines, line)) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      req.headers[lower(trim_ws(line.substr(0, colon)))] = trim_ws(line.substr(colon + 1));
    }
    if (lower(req.header("connection")) == "close") keep = false;
    std::size_t length = 0;
    try {
      length = req.header("content-length").empty() ? 0 : std::stoul(req.header("content-length"));
    } catch (...) {
      length = 0;
    }
    // Part of the body may have come with the head, so only the missing bytes are read.
    while (buf.size() < length) {
      ssize_t r = recv_some(fd, tmp, sizeof tmp);
      if (r <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(r));
    }
    req.body = buf.substr(0, std::min(length, buf.size()));
    buf.erase(0, std::min(length, buf.size()));

    // Splitting at '?', '&' and '=' comes before decoding, so an encoded separator stays part of
    // its value: "/a%3Fb?x=1%262&y" gives the path "/a?b", x as "1&2" and y as "". A repeated name
    // keeps its last value.
    auto q = req.target.find('?');
    req.path = percent_decode(req.target.substr(0, q), false);
    if (q != std::string::npos) {
      std::string qs = req.target.substr(q + 1);
      std::size_t at = 0;
      while (at <= qs.size()) {
        auto amp = qs.find('&', at);
        std::string pair = qs.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        if (!pair.empty()) {
          auto eq = pair.find('=');
          req.query[percent_decode(pair.substr(0, eq), true)] =
              eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1), true);
        }
        if (amp == std::string::npos) break;
        at = amp + 1;
      }
    }

    std::size_t rate = 0;
    Response resp = answer(req, rate);
    std::ostringstream out;
    out << "HTTP/1.1 " << resp.status << ' ' << reason(resp.status) << "\r\n";
    for (auto const& [k, v] : resp.headers) out << k << ": " << v << "\r\n";
    // A length set by the handler is kept. For HEAD the computed length is that of the body that
    // isn't sent.
    if (!header_value(resp, "content-length")) out << "Content-Length: " << resp.body.size() << "\r\n";
    out << "Connection: " << (keep ? "keep-alive" : "close") << "\r\n\r\n";
    if (!send_all(fd, out.str(), 0)) break;
    if (req.method != "HEAD" && !send_all(fd, resp.body, rate)) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  // Removing and closing under one lock keeps stop() from shutting an fd number the kernel has
  // already given to another file.
  std::lock_guard<std::mutex> g(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

// A forced status comes before a handler, and a handler before the folder. The request is counted
// and logged first, so a handler already sees its own request in hits(). rate is changed only for
// a throttled path and holds for the whole reply.
Response LocalServer::answer(Request const& req, std::size_t& rate) {
  Handler handler;
  fs::path root;
  std::optional<int> forced;
  {
    // Settings are copied under the lock and used after it, so a slow handler doesn't hold up
    // other connections and may itself call on() or hits().
    std::lock_guard<std::mutex> g(mu_);
    ++hits_[req.path];
    requests_.push_back(req);
    if (auto it = statuses_.find(req.path); it != statuses_.end()) forced = it->second;
    if (auto it = throttles_.find(req.path); it != throttles_.end()) rate = it->second;
    std::size_t best = 0;
    for (auto const& [prefix, h] : handlers_) {
      // For "/youtube/v3/search", both "/youtube/" (9 characters) and "/youtube/v3/" (12) match
      // and the longer wins. The >= lets an empty prefix act as a catch-all.
      if (req.path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
        best = prefix.size();
        handler = h;
      }
    }
    root = root_;
  }
  if (forced) return Response::text(std::string(reason(*forced)) + "\n", *forced);
  if (handler) return handler(req);
  if (root.empty() || (req.method != "GET" && req.method != "HEAD"))
    return Response::text("Not Found\n", 404);

  // relative_path drops the leading '/', since root / rel would otherwise discard root.
  // Normalizing turns "/a/../../x" into "../x", so looking at the first part is enough to see that
  // the path climbs above the folder.
  fs::path rel = fs::path(req.path).relative_path().lexically_normal();
  if (rel.empty() || *rel.begin() == "..") return Response::text("Not Found\n", 404);
  fs::path file = root / rel;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return Response::text("Not Found\n", 404);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string body = ss.str();

  Response r;
  r.headers.push_back({"Content-Type", media_type(file)});
  r.headers.push_back({"Accept-Ranges", "bytes"});
  std::string range = req.header("range");
  // A list of ranges or one that doesn't parse is ignored and the whole file sent with 200. For a
  // 1000-byte file, "bytes=0-99" gives 0 to 99, "bytes=900-" and "bytes=-100" both give 900 to
  // 999, and "bytes=990-2000" is cut to 990 to 999.
  if (range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos) {
    std::string spec = range.substr(6);
    auto dash = spec.find('-');
    std::size_t size = body.size();
    std::size_t first = 0, last = size ? size - 1 : 0;
    bool ok = dash != std::string::npos;
    try {
      if (ok && dash == 0) {  // the last N bytes
        std::size_t n = std::stoul(spec.substr(1));
        first = n >= size ? 0 : size - n;
      } else if (ok) {
        first = std::stoul(spec.substr(0, dash));
        if (dash + 1 < spec.size()) last = std::min(last, std::stoul(spec.substr(dash + 1)));
      }
    } catch (...) {
      ok = false;
    }
    // "bytes=1000-" on a 1000-byte file starts past the end and gets 416, with the real size in
    // Content-Range. An empty file gives 416 for every range that parses.
    if (ok && (first >= size || first > last)) {
      Response bad = Response::text("", 416);
      bad.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
      return bad;
    }
    if (ok) {
      r.status = 206;
      r.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(last) + "/" + std::to_string(size)});
      r.body = body.substr(first, last - first + 1);
      return r;
    }
  }
  r.body = std::move(body);
  return r;
}

}  // namespace vellomi::testing
