#pragma once
// What the engine benchmarks share: a temporary home, vellomi-serve started
// in it (its page address and token read from its first line), a keep-alive
// HTTP client, a load of polling clients with their latencies, and the CPU
// time and resident memory of a process from /proc. Everything runs on
// 127.0.0.1 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vellomi::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The folder of the benchmark sources (scripts and recorded data live there).
inline fs::path source_dir() { return fs::path(__FILE__).parent_path(); }

// The folder of this program, where vellomi-serve and the fake tool are built.
inline fs::path bin_dir() { return fs::canonical("/proc/self/exe").parent_path(); }

// Thrown where a benchmark cannot go on; the objects it started end with it.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs a benchmark's body: a failure is told on standard error, exit code 1.
inline int guarded(std::function<int()> const& body) {
  try {
    return body();
  } catch (std::exception const& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

inline void write_text(fs::path const& path, std::string const& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_text(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary home as the tests make one: LOCALAPPDATA, HOME, TMPDIR and a
// runtime folder of its own (the instance lock lives there), outside
// services on a closed local port, and an engine port the system picks.
// Removed with the object.
class Home {
 public:
  Home() {
    char tmpl[] = "/tmp/vellomi-bench-XXXXXX";
    char* made = ::mkdtemp(tmpl);
    if (!made) std::abort();
    root_ = made;
    for (auto sub : {"localappdata", "home", "tmp", "run"}) fs::create_directories(root_ / sub);
    // The default download folder, as a user's first start finds it.
    fs::create_directories(root_ / "home" / "Downloads" / "Vellomi");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    write_text(root_ / "services.json", R"({
  "data_api_base": "http://127.0.0.1:9/youtube/v3",
  "github_api_base": "http://127.0.0.1:9",
  "update_base": "http://127.0.0.1:9",
  "ffmpeg_zips": [{"url": "http://127.0.0.1:9/ffmpeg.zip", "sha256": ""}]
})");
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Home(Home const&) = delete;
  Home& operator=(Home const&) = delete;

  fs::path const& root() const { return root_; }
  fs::path data_dir() const { return root_ / "localappdata" / "Vellomi"; }
  fs::path user_bin() const { return data_dir() / "bin"; }

  std::vector<std::string> env() const {
    return {"LOCALAPPDATA=" + (root_ / "localappdata").string(), "HOME=" + (root_ / "home").string(),
            "TMPDIR=" + (root_ / "tmp").string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
            "VELLOMI_SERVICES=" + (root_ / "services.json").string(), "VELLOMI_PORT=0"};
  }
  // The same variables set in this process (for an engine run in-process).
  void apply() const {
    for (auto const& kv : env()) {
      auto eq = kv.find('=');
      ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  }

  // The project's fake tool linked as USER_BIN/yt-dlp with its script beside it.
  void install_fake_ytdlp(std::string const& script) const {
    fs::create_directories(user_bin());
    fs::path link = user_bin() / "yt-dlp";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(bin_dir() / "vellomi-fake-tool", link);
    write_text(user_bin() / "yt-dlp.script", script);
  }

 private:
  fs::path root_;
};

// A child process whose standard output comes back through a pipe; ended
// with SIGTERM and reaped with the object.
class Child {
 public:
  Child(std::vector<std::string> const& argv, std::vector<std::string> const& extra_env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool replaced = false;
      for (auto const& x : extra_env) replaced |= kv.substr(0, kv.find('=')) == x.substr(0, x.find('='));
      if (!replaced) env.push_back(kv);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> cargv, cenv;
    for (auto const& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto const& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw Failure("cannot start " + argv[0]);
    }
    out_ = ::fdopen(fds[0], "r");
  }
  ~Child() { stop(); }
  Child(Child const&) = delete;
  Child& operator=(Child const&) = delete;

  pid_t pid() const { return pid_; }

  std::string read_line() {
    char buf[1024];
    if (!out_ || !std::fgets(buf, sizeof(buf), out_)) return "";
    std::string line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    if (out_) std::fclose(out_);
    out_ = nullptr;
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// "http://127.0.0.1:{port}/#t={token}" or "http://127.0.0.1:{port}/".
struct Address {
  int port = 0;
  std::string token;
};
inline Address parse_address(std::string const& line) {
  Address a;
  auto host = line.find("127.0.0.1:");
  if (host == std::string::npos) return a;
  a.port = std::atoi(line.c_str() + host + 10);
  auto t = line.find("#t=");
  if (t != std::string::npos) a.token = line.substr(t + 3);
  return a;
}

// vellomi-serve in its own home, started at once.
struct Engine {
  explicit Engine(Home const& home, std::vector<std::string> extra_env = {},
                  fs::path program = bin_dir() / "vellomi-serve")
      : child({program.string()}, with(home.env(), extra_env)) {
    address = parse_address(child.read_line());
    if (!address.port) throw Failure("vellomi-serve printed no address");
  }
  static std::vector<std::string> with(std::vector<std::string> a, std::vector<std::string> const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  Child child;
  Address address;
};

struct Reply {
  int status = 0;  // 0: no reply
  std::string head;
  std::string body;
};

// How a client treats its connection: `fresh` makes a new one for every
// request (HTTP/1.1 without asking to keep it; the engine answers HTTP/1.0
// and closes), `kept` asks to keep it ("Connection: keep-alive", as the
// page's fetch does).
enum class Reuse { fresh, kept };

inline char const* reuse_name(Reuse reuse) { return reuse == Reuse::kept ? "kept connections" : "a new connection per request"; }

// One client's connection: HTTP/1.1 requests, kept open while the server
// keeps it (a reply that closes, or an HTTP/1.0 one, makes the next request
// connect again).
class Connection {
 public:
  Connection(int port, std::string token, Reuse reuse = Reuse::kept)
      : port_(port), token_(std::move(token)), reuse_(reuse) {}
  ~Connection() { close(); }
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  long connects() const { return connects_; }

  Reply request(std::string const& method, std::string const& target, std::string const& body = "") {
    Reply r;
    for (int attempt = 0; attempt < 2 && r.status == 0; ++attempt) {
      bool fresh = fd_ < 0;
      if (fd_ < 0 && !open()) return r;
      std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
      if (!token_.empty()) req += "X-Vellomi-Token: " + token_ + "\r\n";
      req += reuse_ == Reuse::kept ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
      if (method != "GET") req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
      req += "\r\n" + body;
      if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()) || !read_reply(r)) {
        close();
        r = Reply{};
        if (fresh) return r;  // a kept connection the server had closed: once more on a new one
      }
    }
    return r;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

 private:
  bool open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      close();
      return false;
    }
    ++connects_;
    return true;
  }

  bool fill() {
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  bool read_reply(Reply& r) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return false;
    r.head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    if (r.head.size() < 12) return false;
    r.status = std::atoi(r.head.c_str() + 9);
    std::string h = lower(r.head);
    bool keep = h.rfind("http/1.1", 0) == 0;
    if (h.find("\r\nconnection: close") != std::string::npos) keep = false;
    if (h.find("\r\nconnection: keep-alive") != std::string::npos) keep = true;
    auto cl = h.find("\r\ncontent-length:");
    if (cl == std::string::npos) {
      while (fill()) {
      }
      r.body = std::move(buffer_);
      close();
      return true;
    }
    std::size_t length = std::strtoul(h.c_str() + cl + 17, nullptr, 10);
    while (buffer_.size() < length)
      if (!fill()) {
        r.status = 0;
        return false;
      }
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    if (!keep) close();
    return true;
  }

  int port_;
  std::string token_;
  Reuse reuse_;
  int fd_ = -1;
  std::string buffer_;
  long connects_ = 0;
};

// The reply's head without the lines a server writes anew every time, for a
// fixed-body server to send the same (one "Name: value" per line).
inline std::string constant_headers(std::string const& head) {
  std::istringstream in(head);
  std::string line, out;
  std::getline(in, line);  // status line
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "date" || name == "server" || name == "content-length" || name == "connection") continue;
    out += line + "\n";
  }
  return out;
}

// Python's ThreadingHTTPServer serving one fixed body (bench/fixed_body_server.py).
struct PythonServer {
  // `close`: HTTP/1.0, a new connection for every request.
  PythonServer(Home const& home, std::string const& body, std::string const& headers, bool close = false)
      : child(start(home, body, headers, close), home.env()) {
    address = parse_address(child.read_line());
    if (!address.port) throw Failure("the Python server printed no address");
  }
  static std::vector<std::string> start(Home const& home, std::string const& body, std::string const& headers,
                                        bool close) {
    write_text(home.root() / "fixed.body", body);
    write_text(home.root() / "fixed.headers", headers);
    std::vector<std::string> argv = {"python3", (source_dir() / "fixed_body_server.py").string(),
                                     (home.root() / "fixed.body").string(), (home.root() / "fixed.headers").string()};
    if (close) argv.push_back("--close");
    return argv;
  }
  Child child;
  Address address;
};

// Seconds of CPU time a process has used (user + system, children excluded).
inline double cpu_seconds(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream in(stat.substr(close_paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields from the state (3rd) on; utime is the 14th, stime the 15th.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
  return -1;
}

struct LoadResult {
  double seconds = 0, rps = 0, p50_ms = 0, p99_ms = 0, max_ms = 0;
  long requests = 0, errors = 0, connects = 0;
  double cpu_ms_per_request = -1;  // of the process named to load(), -1 without one
};

inline double percentile(std::vector<double> const& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(static_cast<double>(sorted.size()) * p))];
}

// `clients` threads, each on its own connection, send GET target one after
// the other: warm_up seconds uncounted, then `seconds` measured. With a pid,
// that process's CPU time over the measured part is shared out per request.
inline LoadResult load(Address const& at, std::string const& target, int clients, double seconds,
                       double warm_up = 0.5, pid_t pid = -1, Reuse reuse = Reuse::kept) {
  std::atomic<bool> measuring{false}, done{false};
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(clients));
  std::vector<long> errors(static_cast<std::size_t>(clients), 0), connects(static_cast<std::size_t>(clients), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Connection c(at.port, at.token, reuse);
      long connects_before = 0;
      bool counted = false;
      while (!done) {
        bool m = measuring;
        if (m && !counted) {
          connects_before = c.connects();
          counted = true;
        }
        auto t0 = Clock::now();
        Reply r = c.request("GET", target);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!m || !measuring) continue;
        if (r.status != 200) ++errors[i];
        else lat[i].push_back(ms);
      }
      connects[i] = c.connects() - connects_before;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(warm_up));
  double cpu0 = pid > 0 ? cpu_seconds(pid) : 0;
  auto t0 = Clock::now();
  measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  measuring = false;
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = pid > 0 ? cpu_seconds(pid) - cpu0 : 0;
  done = true;
  for (auto& t : threads) t.join();
  std::vector<double> all;
  LoadResult res;
  for (int i = 0; i < clients; ++i) {
    all.insert(all.end(), lat[i].begin(), lat[i].end());
    res.errors += errors[i];
    res.connects += connects[i];
  }
  std::sort(all.begin(), all.end());
  res.seconds = elapsed;
  res.requests = static_cast<long>(all.size());
  res.rps = static_cast<double>(res.requests) / elapsed;
  res.p50_ms = percentile(all, 0.50);
  res.p99_ms = percentile(all, 0.99);
  res.max_ms = all.empty() ? 0 : all.back();
  if (pid > 0) res.cpu_ms_per_request = 0;
  if (pid > 0 && res.requests > 0) res.cpu_ms_per_request = cpu * 1000.0 / static_cast<double>(res.requests);
  return res;
}

inline void print_load(std::string const& name, LoadResult const& r) {
  char cpu[48] = "";
  if (r.cpu_ms_per_request >= 0) std::snprintf(cpu, sizeof(cpu), "  CPU %.3f ms/req", r.cpu_ms_per_request);
  std::printf("%-28s %9.0f req/s  p50 %7.3f ms  p99 %7.3f ms  max %7.1f ms%s  "
              "(%ld requests, %ld connections, %ld errors)\n",
              name.c_str(), r.rps, r.p50_ms, r.p99_ms, r.max_ms, cpu, r.requests, r.connects, r.errors);
}

// The machine a run is measured on: date, cores, load average. Printed at
// the start and the end of a run, so a figure is read beside its load.
inline void print_machine(char const* when) {
  std::time_t now = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::string loadavg = read_text("/proc/loadavg");
  auto cut = loadavg.find(' ', loadavg.find(' ', loadavg.find(' ') + 1) + 1);
  cpu_set_t cpus;
  int cores = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : -1;  // as nproc counts
  std::printf("[%s] %s, %d cores, load average %s\n", when, date, cores, loadavg.substr(0, cut).c_str());
  std::fflush(stdout);
}

// "--name value" pairs.
struct Args {
  Args(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) pairs.emplace_back(argv[i], argv[i + 1]);
  }
  std::string get(std::string const& name, std::string fallback) const {
    for (auto const& [k, v] : pairs)
      if (k == name) return v;
    return fallback;
  }
  double num(std::string const& name, double fallback) const {
    auto v = get(name, "");
    return v.empty() ? fallback : std::atof(v.c_str());
  }
  std::vector<std::pair<std::string, std::string>> pairs;
};

}  // namespace vellomi::bench
