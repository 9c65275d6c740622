// GET /api/tools from polling clients while the tool status cache goes stale
// again and again, side by side in the same run with the same load on a cache
// that stays fresh. The engine runs in this process (its route table and
// server, in a temporary home), so the cache can be aged the way time would
// age it (the program context's tool clock) instead of waiting out its 60 seconds. The
// yt-dlp it finds in its own bin folder is a stand-in script: it notes each
// start and end in a log and takes 200 ms to answer --version, as a real
// one's Python start does.
//
//   tool_status_bench [--seconds N] [--clients N] [--stale-every S] [--connections kept|fresh]
//
// The clients keep their connections as the page does, or with "fresh" make
// a new one for every request.
#include "bench_support.h"
#include "server/program_context.h"
#include "core/clock.h"
#include "server/server.h"
#include "settings/program_settings.h"
#include "tools/status.h"

namespace {

using namespace vellomi::bench;

struct Starts {
  long version_queries = 0;
  long other = 0;
  int most_at_once = 0;
};

// The log holds "b {pid} {args}" at a start and "e {pid}" at an end.
Starts read_starts(fs::path const& log) {
  std::istringstream in(read_text(log));
  std::string line;
  Starts s;
  int running = 0;
  while (std::getline(in, line)) {
    if (line.rfind("b ", 0) == 0) {
      if (line.find("--version") != std::string::npos) ++s.version_queries;
      else ++s.other;
      s.most_at_once = std::max(s.most_at_once, ++running);
    } else if (line.rfind("e ", 0) == 0) {
      --running;
    }
  }
  return s;
}

// One request alone, in milliseconds.
double lone_request_ms(Address const& at) {
  Connection c(at.port, at.token);
  auto t0 = Clock::now();
  Reply r = c.request("GET", "/api/tools");
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (r.status != 200) std::fprintf(stderr, "GET /api/tools answered %d\n", r.status);
  return ms;
}


int bench_main(int argc, char** argv) {
  namespace server = vellomi::server;
  namespace tools = vellomi::tools;
  Args args(argc, argv);
  double seconds = args.num("--seconds", 10);
  int clients = static_cast<int>(args.num("--clients", 16));
  double stale_every = args.num("--stale-every", 1.0);
  Reuse reuse = args.get("--connections", "kept") == "fresh" ? Reuse::fresh : Reuse::kept;
  std::signal(SIGPIPE, SIG_IGN);
  print_machine("start");

  Home home;
  home.apply();
  vellomi::settings::ProgramSettings program_settings;
  fs::path log = home.root() / "ytdlp.log";
  fs::path standin = home.user_bin() / "yt-dlp";
  write_text(standin, "#!/bin/sh\necho \"b $$ $*\" >> '" + log.string() + "'\nsleep 0.2\necho \"e $$\" >> '" +
                          log.string() + "'\necho 2025.04.30\n");
  fs::permissions(standin, fs::perms::owner_all);

  Starts before_load, after_fresh, after_stale;
  LoadResult fresh, stale;
  double lone_cold = 0, lone_stale = 0;
  long refreshes = 0;
  {
    // The cache's clock runs ahead by `ahead` seconds: aging it is time passing.
    std::atomic<double> ahead{0};
    server::ProgramContext program(
        program_settings, {.tool_clock = [&ahead] { return vellomi::monotonic_seconds() + ahead.load(); }});
    auto age = [&ahead] { ahead.fetch_add(tools::TOOL_CACHE_SECONDS + 1); };
    server::Served served = server::serve(program.settings(), program.routes(), server::ServeOptions{.port = 0});
    Address at{served.server->port(), served.token};

    lone_cold = lone_request_ms(at);  // no record yet: waits for the first query
    age();
    lone_stale = lone_request_ms(at);  // the last record while the query runs
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    before_load = read_starts(log);

    std::printf("GET /api/tools, %d clients on %s, %.1f s each after 0.5 s warm-up; stand-in yt-dlp --version "
                "takes 200 ms\n",
                clients, reuse_name(reuse), seconds);
    std::fflush(stdout);
    fresh = load(at, "/api/tools", clients, seconds, 0.5, -1, reuse);
    after_fresh = read_starts(log);

    std::atomic<bool> aging{true};
    std::thread ager([&] {
      while (aging) {
        std::this_thread::sleep_for(std::chrono::duration<double>(stale_every));
        if (!aging) break;
        age();
        ++refreshes;
      }
    });
    stale = load(at, "/api/tools", clients, seconds, 0.5, -1, reuse);
    aging = false;
    ager.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last query ends
    after_stale = read_starts(log);
    served.server->shutdown();
  }

  print_load("cache fresh", fresh);
  print_load("cache stale every " + std::to_string(stale_every).substr(0, 4) + " s", stale);
  std::printf("version queries: %ld for the first two lone requests, %ld while fresh, %ld across %ld expiries "
              "(other yt-dlp starts: %ld); most at once: %d (goal 1)\n",
              before_load.version_queries, after_fresh.version_queries - before_load.version_queries,
              after_stale.version_queries - after_fresh.version_queries, refreshes, after_stale.other,
              after_stale.most_at_once);
  std::printf("a lone request: %.1f ms with no record yet, %.1f ms on a stale cache; p99 across expiries %.2f ms "
              "(goal <= 5)\n",
              lone_cold, lone_stale, stale.p99_ms);
  print_machine("end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return vellomi::bench::guarded([&] { return bench_main(argc, argv); });
}
