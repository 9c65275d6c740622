// Request rate, latency and CPU per request of GET /api/tools on
// vellomi-serve, side by side in the same run with Python's
// ThreadingHTTPServer serving the very bytes and headers of the engine's
// reply (bench/fixed_body_server.py): once with a new connection per request
// on both sides, once with connections kept on both sides (as the page's
// fetch keeps them). Also vellomi-serve's resident memory when idle. Not a
// Google Benchmark suite: the servers must share one pass under one load.
//
//   server_bench [--serve PATH] [--seconds N] [--clients N] [--port P]
//
// PATH defaults to vellomi-serve beside this program. --port only loads a
// server already listening on 127.0.0.1:P (for profiling it; --token T gives
// its access token), on kept
// connections. Each server runs in a temporary home and only on 127.0.0.1.
#include "bench_support.h"

namespace {

using namespace vellomi::bench;

struct Pair {
  Reuse reuse;
  LoadResult ours, theirs;
};

int bench_main(int argc, char** argv) {
  Args args(argc, argv);
  double seconds = args.num("--seconds", 5);
  int clients = static_cast<int>(args.num("--clients", 16));
  int only_port = static_cast<int>(args.num("--port", 0));
  fs::path serve = args.get("--serve", (bin_dir() / "vellomi-serve").string());
  std::signal(SIGPIPE, SIG_IGN);
  if (only_port) {
    print_load("127.0.0.1:" + std::to_string(only_port),
               load(Address{only_port, args.get("--token", "")}, "/api/tools", clients, seconds));
    return 0;
  }
  print_machine("start");

  Home home;
  Engine engine(home, {}, serve);
  pid_t pid = engine.child.pid();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double rss_start = rss_mib(pid);
  Reply reply;
  {
    // Fills the tool status cache (one version query).
    Connection probe(engine.address.port, engine.address.token, Reuse::fresh);
    reply = probe.request("GET", "/api/tools");
  }
  if (reply.status != 200) {
    std::fprintf(stderr, "GET /api/tools failed:\n%s\n", reply.head.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double rss_idle = rss_mib(pid);

  std::printf("GET /api/tools (%zu bytes), %d clients, %.1f s each after 0.5 s warm-up\n", reply.body.size(), clients,
              seconds);
  std::fflush(stdout);
  std::vector<Pair> pairs;
  for (Reuse reuse : {Reuse::fresh, Reuse::kept}) {
    pairs.push_back({reuse, load(engine.address, "/api/tools", clients, seconds, 0.5, pid, reuse), {}});
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double rss_after = rss_mib(pid);
  // Request threads left idle by the load end after their keep time.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  double rss_settled = rss_mib(pid);
  engine.child.stop();

  for (auto& pair : pairs) {
    PythonServer python(home, reply.body, constant_headers(reply.head), pair.reuse == Reuse::fresh);
    pair.theirs = load(python.address, "/api/tools", clients, seconds, 0.5, python.child.pid(), pair.reuse);
    python.child.stop();
  }

  for (auto const& pair : pairs) {
    std::printf("-- %s\n", reuse_name(pair.reuse));
    print_load("vellomi-serve", pair.ours);
    print_load(pair.reuse == Reuse::fresh ? "Python, HTTP/1.0 (closes)" : "Python ThreadingHTTPServer", pair.theirs);
    std::printf("rate ratio %.1fx (goal >= 10x), engine p99 %.2f ms (goal <= 5), engine CPU %.3f ms per request "
                "(goal <= 0.1)\n",
                pair.theirs.rps > 0 ? pair.ours.rps / pair.theirs.rps : 0.0, pair.ours.p99_ms,
                pair.ours.cpu_ms_per_request);
  }
  std::printf("vellomi-serve RSS (MiB): idle at start %.1f, idle after one request %.1f, 1 s after the load %.1f, "
              "idle 13 s after the load %.1f (goal idle < 15)\n",
              rss_start, rss_idle, rss_after, rss_settled);
  print_machine("end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return vellomi::bench::guarded([&] { return bench_main(argc, argv); });
}
