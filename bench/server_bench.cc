// Request rate and latency of GET /api/tools on vellomi-serve, side by side
// with Python's ThreadingHTTPServer serving the same JSON body, and
// vellomi-serve's resident memory when idle. Not a Google Benchmark suite:
// both servers must run in the same pass under the same load.
//
//   server_bench [--serve PATH] [--seconds N] [--clients N] [--port P]
//
// PATH defaults to vellomi-serve beside this program. --port only loads a
// server already listening on 127.0.0.1:P (for profiling it). Each server runs in a
// temporary home of its own and only on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vellomi::bench::Child;

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// This start's access token, from the page address the engine prints first.
std::string g_token;

// One HTTP/1.0 exchange on a fresh connection; "" on failure.
std::string fetch(int port, std::string const& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!g_token.empty()) req += "X-Vellomi-Token: " + g_token + "\r\n";
    req += "\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[16384];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

int port_of(std::string const& url) {  // "http://127.0.0.1:PORT/" or "http://127.0.0.1:PORT/#t=TOKEN"
  auto colon = url.find(':', url.find("//"));
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

struct LoadResult {
  double rps = 0, p50_ms = 0, p99_ms = 0;
  long requests = 0, errors = 0;
};

LoadResult load(int port, int clients, double seconds) {
  std::atomic<bool> measuring{false}, done{false};
  std::vector<std::vector<double>> lat(clients);
  std::vector<long> errors(clients, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      while (!done) {
        auto t0 = Clock::now();
        std::string r = fetch(port, "/api/tools");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!measuring) continue;
        if (r.rfind("HTTP/1.0 200", 0) != 0) ++errors[i];
        else lat[i].push_back(ms);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm-up, not counted
  auto t0 = Clock::now();
  measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  measuring = false;
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  done = true;
  for (auto& t : threads) t.join();
  std::vector<double> all;
  LoadResult res;
  for (int i = 0; i < clients; ++i) {
    all.insert(all.end(), lat[i].begin(), lat[i].end());
    res.errors += errors[i];
  }
  std::sort(all.begin(), all.end());
  res.requests = static_cast<long>(all.size());
  res.rps = res.requests / elapsed;
  if (!all.empty()) {
    res.p50_ms = all[all.size() / 2];
    res.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return res;
}

// Serves one fixed body at GET /api/tools with the same headers as the engine.
char const PYTHON_SERVER[] = R"PY(
import sys
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
body = open(sys.argv[1], 'rb').read()
class H(BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'application/json; charset=utf-8')
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Cache-Control', 'no-store')
        self.end_headers()
        self.wfile.write(body)
ThreadingHTTPServer.daemon_threads = True
s = ThreadingHTTPServer(('127.0.0.1', 0), H)
print('http://127.0.0.1:%d/' % s.server_address[1], flush=True)
s.serve_forever()
)PY";

void print(std::string const& name, LoadResult const& r) {
  std::printf("%-28s %10.0f req/s   p50 %7.3f ms   p99 %7.3f ms   (%ld requests, %ld errors)\n", name.c_str(), r.rps,
              r.p50_ms, r.p99_ms, r.requests, r.errors);
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  std::string serve_path = (fs::canonical("/proc/self/exe").parent_path() / "vellomi-serve").string();
  double seconds = 5;
  int clients = 16;
  int only_port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--serve") serve_path = argv[i + 1];
    else if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (a == "--clients") clients = std::atoi(argv[i + 1]);
    else if (a == "--port") only_port = std::atoi(argv[i + 1]);
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (only_port) {
    print("127.0.0.1:" + std::to_string(only_port), load(only_port, clients, seconds));
    return 0;
  }

  // A temporary home removed on every way out, outside services on a closed
  // local port and an engine port the system picks.
  vellomi::bench::Home scratch;
  fs::path const home = scratch.root();
  std::vector<std::string> const env = scratch.env();

  Child engine({serve_path}, env);
  std::string url = engine.read_line();
  int port = port_of(url);
  if (!port) {
    std::fprintf(stderr, "vellomi-serve printed no address\n");
    engine.stop();
    return 1;
  }
  if (auto t = url.find("#t="); t != std::string::npos) g_token = url.substr(t + 3);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long rss_start = rss_kib(engine.pid());
  std::string reply = fetch(port, "/api/tools");  // fills the tool status cache (one version query)
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long rss_idle = rss_kib(engine.pid());
  auto body_at = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.0 200", 0) != 0 || body_at == std::string::npos) {
    std::fprintf(stderr, "GET /api/tools failed:\n%s\n", reply.c_str());
    engine.stop();
    return 1;
  }
  std::ofstream(home / "tools.json", std::ios::binary) << reply.substr(body_at + 4);

  std::printf("GET /api/tools, %d concurrent clients, %.1f s each, a new connection per request\n", clients,
              seconds);
  LoadResult ours = load(port, clients, seconds);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long rss_after = rss_kib(engine.pid());
  // Request threads left idle by the load end after their keep time.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  long rss_settled = rss_kib(engine.pid());
  engine.stop();
  g_token.clear();

  Child python({"python3", "-c", PYTHON_SERVER, (home / "tools.json").string()}, env);
  int py_port = port_of(python.read_line());
  if (!py_port) {
    std::fprintf(stderr, "the Python server printed no address\n");
    return 1;
  }
  LoadResult theirs = load(py_port, clients, seconds);
  python.stop();

  print("vellomi-serve", ours);
  print("Python ThreadingHTTPServer", theirs);
  std::printf("rate ratio: %.1fx (goal >= 10x)\n", theirs.rps > 0 ? ours.rps / theirs.rps : 0.0);
  std::printf("vellomi-serve RSS (MiB): idle at start %.1f, idle after one request %.1f, 1 s after the load %.1f, "
              "idle 13 s after the load %.1f (goal idle < 15)\n",
              rss_start / 1024.0, rss_idle / 1024.0, rss_after / 1024.0, rss_settled / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return vellomi::bench::guarded([&] { return run(argc, argv); });
}
