// How long vellomi-serve takes to end after SIGTERM in each state a user can
// close the program in: idle, a download running, the ffmpeg installation,
// the engine update, an update check and a Data API request. Every outside
// server here drips its reply (headers, then a byte every half second), so
// only the stop request can end a transfer; yt-dlp is the project's fake
// tool, hanging where the real one would wait on the network.
//
//   shutdown_bench [--runs N]
//
// Goal: under 5 seconds in every state.
#include "bench_support.h"

namespace {

using namespace vellomi::bench;

// A local HTTP server that answers every request with headers and then one
// byte every half second, for minutes.
class DripServer {
 public:
  DripServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 16) != 0)
      throw Failure("drip server: cannot listen");
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~DripServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepter_.join();
    for (auto& t : clients_) t.join();
  }
  DripServer(DripServer const&) = delete;
  DripServer& operator=(DripServer const&) = delete;

  std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_.load(); }

 private:
  void accept_loop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++requests_;
      clients_.emplace_back([this, c] {
        char buf[4096];
        (void)::recv(c, buf, sizeof(buf), 0);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
        (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        while (!stop_ && ::send(c, " ", 1, MSG_NOSIGNAL) == 1)
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::close(c);
      });
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread accepter_;
  std::vector<std::thread> clients_;
};

void write_services(Home const& home, DripServer const& drip) {
  write_text(home.root() / "services.json",
             "{\"data_api_base\": \"" + drip.url("/youtube/v3") + "\", \"github_api_base\": \"" + drip.url("") +
                 "\", \"update_base\": \"http://127.0.0.1:9\", \"ffmpeg_zips\": [{\"url\": \"" +
                 drip.url("/ffmpeg.zip") + "\", \"sha256\": \"" + std::string(64, 'a') + "\"}]}");
}

bool wait_until(std::function<bool()> const& cond, double seconds = 60) {
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

struct State {
  char const* name;
  // Sets up the home before the engine starts.
  std::function<void(Home const&)> prepare;
  // Brings the running engine into the state; false when it never got there.
  std::function<bool(Home const&, Address const&, DripServer const&)> enter;
};

bool post_ok(Address const& at, std::string const& target, std::string const& body) {
  Connection c(at.port, at.token);
  return c.request("POST", target, body).status == 200;
}

// Milliseconds from SIGTERM to the engine's exit, or -1 when the state was not reached.
double one_run(State const& state) {
  Home home;
  DripServer drip;
  write_services(home, drip);
  if (state.prepare) state.prepare(home);
  Engine engine(home);
  if (state.enter && !state.enter(home, engine.address, drip)) return -1;
  auto t0 = Clock::now();
  engine.child.stop();  // SIGTERM, then waits for the exit
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int bench_main(int argc, char** argv) {
  Args args(argc, argv);
  int runs = std::max(1, static_cast<int>(args.num("--runs", 3)));
  std::signal(SIGPIPE, SIG_IGN);
  print_machine("start");

  // The comment step looks for yt-dlp even when the Data API answers.
  auto quiet_ytdlp = [](Home const& home) { home.install_fake_ytdlp("out 2025.09.26\n"); };
  auto log_has = [](Home const& home, std::string const& what) {
    std::error_code ec;
    return fs::exists(home.root() / "ran.log", ec) && read_text(home.root() / "ran.log").find(what) != std::string::npos;
  };
  std::vector<State> states = {
      {"idle", nullptr, nullptr},
      {"a download running (yt-dlp hangs)",
       [](Home const& home) {
         home.install_fake_ytdlp("args " + (home.root() / "ran.log").string() + "\nout 2025.09.26\nhang\n");
       },
       [&](Home const& home, Address const& at, DripServer const&) {
         return post_ok(at, "/api/download",
                        R"({"urls": ["https://www.youtube.com/watch?v=abcdefghijk"], "mode": "video"})") &&
                wait_until([&] { return log_has(home, "abcdefghijk"); });
       }},
      {"ffmpeg installation (archive drips)", nullptr,
       [](Home const&, Address const& at, DripServer const& drip) {
         return post_ok(at, "/api/install-ffmpeg", "{}") && wait_until([&] { return drip.requests() > 0; });
       }},
      {"engine update (yt-dlp -U hangs)",
       [](Home const& home) {
         home.install_fake_ytdlp("args " + (home.root() / "ran.log").string() + "\nout 2025.09.26\nifarg -U hang\n");
       },
       [&](Home const& home, Address const& at, DripServer const&) {
         return post_ok(at, "/api/update-engine", "{}") && wait_until([&] { return log_has(home, "-U"); });
       }},
      {"update check (GitHub drips)", nullptr,
       [](Home const&, Address const& at, DripServer const& drip) {
         Connection c(at.port, at.token);
         return c.request("GET", "/api/tools").status == 200 && wait_until([&] { return drip.requests() > 0; });
       }},
      {"Data API request (drips)",
       [&](Home const& home) {
         quiet_ytdlp(home);
         write_text(home.data_dir() / "config.json", R"({"yt_api_key": "bench-key"})");
       },
       [](Home const&, Address const& at, DripServer const& drip) {
         return post_ok(at, "/api/download",
                        R"({"urls": ["https://www.youtube.com/watch?v=abcdefghijk"], "mode": "none",
                            "want_comments": true})") &&
                wait_until([&] { return drip.requests() > 0; });
       }},
  };

  std::printf("SIGTERM to exit, %d runs per state (goal < 5000 ms)\n", runs);
  for (auto const& state : states) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) ms.push_back(one_run(state));
    std::sort(ms.begin(), ms.end());
    if (ms.front() < 0) {
      std::printf("  %-40s  state not reached\n", state.name);
      continue;
    }
    std::printf("  %-40s  median %7.1f ms, worst %7.1f ms\n", state.name, ms[ms.size() / 2], ms.back());
    std::fflush(stdout);
  }
  print_machine("end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return vellomi::bench::guarded([&] { return bench_main(argc, argv); });
}
