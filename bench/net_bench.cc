// The HTTP client against hostile replies, and how long the engine takes to
// end at SIGTERM while a request waits.
//
// Memory: the peak resident memory (VmHWM) of a fresh process of this
// program reading one reply through net::get, beside the same process's
// peak before the request: a 300 MB reply with its length announced, the
// same without a length (read until the server closes), and a gzip bomb
// (about 1 MB on the wire, 1 GiB inflated). The server runs in the same
// process and sends from one small buffer.
//
// Shutdown: vellomi-serve with its outside services on this program's
// local server; the time from SIGTERM to its exit while an ffmpeg
// installation waits for an archive source that never answers, and while an
// update check reads a GitHub reply that drips a byte every 0.1 s, and
// while a comment job waits for a Data API reply that never comes.
//
//   net_bench [--serve PATH]
#include <zlib.h>

#include <optional>

#include "bench_support.h"
#include "net/http.h"

namespace {

using namespace vellomi::bench;
namespace net = vellomi::net;

double peak_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
  return -1;
}

std::string gzip_of_zeros(std::size_t size) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Failure("deflateInit2");
  std::string zeros(1 << 20, '\0'), out;
  char buf[65536];
  for (std::size_t left = size; left > 0;) {
    std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(piece);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// One kind of reply for every connection, on 127.0.0.1 at a port of its
// own; each connection has its thread, all joined by the destructor.
class RawServer {
 public:
  enum class Kind { huge, huge_unannounced, bomb, hold, drip };
  explicit RawServer(Kind kind) : kind_(kind) {
    if (kind == Kind::bomb) bomb_ = gzip_of_zeros(std::size_t{1} << 30);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      throw Failure("cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
  }
  std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  bool send_all(int c, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t w = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (w <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }
  void serve(int c) {
    char buf[4096];
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    ++requests_;
    constexpr std::size_t HUGE_BYTES = 300'000'000;
    std::string const block(65536, 'x');
    switch (kind_) {
      case Kind::huge:
      case Kind::huge_unannounced: {
        std::string h = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (kind_ == Kind::huge) h += "Content-Length: " + std::to_string(HUGE_BYTES) + "\r\n";
        send_all(c, h + "\r\n");
        for (std::size_t sent = 0; sent < HUGE_BYTES && !stopping_; sent += block.size())
          if (!send_all(c, block)) break;
        break;
      }
      case Kind::bomb:
        send_all(c, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(bomb_.size()) + "\r\n\r\n" + bomb_);
        break;
      case Kind::hold:
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
      case Kind::drip:
        send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
        for (int i = 0; i < 100000 && !stopping_; ++i) {
          if (!send_all(c, " ")) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        break;
    }
    ::close(c);
  }

  Kind kind_;
  std::string bomb_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor only until it is joined
};

// In a fresh process: "{peak before} {peak after} {outcome} {seconds}".
int memory_case(std::string const& name) {
  auto kind = name == "huge"     ? RawServer::Kind::huge
              : name == "bomb"   ? RawServer::Kind::bomb
                                 : RawServer::Kind::huge_unannounced;
  std::optional<RawServer> server(std::in_place, kind);
  double before = peak_mib();
  net::Request request;
  request.url = server->url("/reply");
  std::string outcome = "read whole";
  auto t0 = Clock::now();
  try {
    net::Reply reply = net::get(request);
    outcome = "read " + std::to_string(reply.body.size()) + " bytes";
  } catch (net::NetError const& e) {
    outcome = e.fault() == net::Fault::too_large ? "refused (too large)" : std::string("failed: ") + e.what();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double after = peak_mib();
  server.reset();
  std::printf("%.1f %.1f %.3f %s\n", before, after, seconds, outcome.c_str());
  return 0;
}

void memory_row(char const* label, std::string const& name) {
  Child child({(bin_dir() / "net_bench").string(), "--memory-case", name}, {});
  std::string line = child.read_line();
  double before = 0, after = 0, seconds = 0;
  char outcome[200] = {0};
  if (std::sscanf(line.c_str(), "%lf %lf %lf %199[^\n]", &before, &after, &seconds, outcome) != 4)
    throw Failure("no figures from the memory case " + name + ": " + line);
  std::printf("| %s | %.1f MiB | %.1f MiB | %s in %.2f s |\n", label, before, after, outcome, seconds);
}

// The time from SIGTERM until vellomi-serve has exited, with a request of
// the given kind waiting on `server`.
double shutdown_seconds(fs::path const& serve, RawServer& server, std::string const& services, std::string const& route,
                        std::string const& method, std::string const& body = "{}") {
  Home home;
  write_text(home.root() / "services.json", services);
  // A comment job looks for the engine before its comment step.
  home.install_fake_ytdlp("out 2025.09.26\n");
  Engine engine(home, {}, serve);
  Connection api(engine.address.port, engine.address.token);
  int seen = server.requests();
  Reply started = api.request(method, route, method == "POST" ? body : "");
  if (started.status != 200) throw Failure(route + " answered " + std::to_string(started.status));
  auto until = Clock::now() + std::chrono::seconds(30);
  while (server.requests() == seen && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (server.requests() == seen) throw Failure("no request reached the local server for " + route);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well inside the transfer
  auto t0 = Clock::now();
  engine.child.stop();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

int bench_main(int argc, char** argv) {
  Args args(argc, argv);
  if (auto name = args.get("--memory-case", ""); !name.empty()) return memory_case(name);
  fs::path serve = args.get("--serve", (bin_dir() / "vellomi-serve").string());

  std::printf("| Reply | Peak before | Peak after | Outcome |\n|---|---|---|---|\n");
  memory_row("300 MB, length announced", "huge");
  memory_row("300 MB, no length", "huge_unannounced");
  memory_row("gzip bomb (1 GiB inflated)", "bomb");

  std::printf("\n| SIGTERM while | Until the engine exited |\n|---|---|\n");
  {
    RawServer hold(RawServer::Kind::hold);
    std::string services = R"({"data_api_base": "http://127.0.0.1:9/youtube/v3", "github_api_base": "http://127.0.0.1:9",
      "update_base": "http://127.0.0.1:9", "ffmpeg_zips": [{"url": ")" +
                           hold.url("/ffmpeg.zip") + R"(", "sha256": ")" + std::string(64, 'a') + R"("}]})";
    std::printf("| the ffmpeg installation waits for its archive | %.2f s |\n",
                shutdown_seconds(serve, hold, services, "/api/install-ffmpeg", "POST"));
  }
  {
    RawServer drip(RawServer::Kind::drip);
    std::string services = R"({"data_api_base": "http://127.0.0.1:9/youtube/v3", "github_api_base": ")" +
                           drip.url("") + R"(", "update_base": "http://127.0.0.1:9", "ffmpeg_zips": []})";
    std::printf("| the update check reads a dripping reply | %.2f s |\n",
                shutdown_seconds(serve, drip, services, "/api/check-update", "GET"));
  }
  {
    RawServer hold(RawServer::Kind::hold);
    std::string services = R"({"data_api_base": ")" + hold.url("/youtube/v3") +
                           R"(", "github_api_base": "http://127.0.0.1:9", "update_base": "http://127.0.0.1:9", "ffmpeg_zips": []})";
    std::string body = R"({"urls": ["https://www.youtube.com/watch?v=dQw4w9WgXcQ"], "mode": "comments",
      "want_comments": true, "yt_api_key": "bench-key"})";
    std::printf("| a comment job waits for a Data API reply | %.2f s |\n",
                shutdown_seconds(serve, hold, services, "/api/download", "POST", body));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return guarded([&] { return bench_main(argc, argv); });
}
