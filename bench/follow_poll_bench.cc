// vellomi-serve's CPU time while it follows one download that prints 400
// progress lines a second, with the screen polling GET /api/jobs every 0.7 s
// over HTTP, side by side in the same run with the same download followed
// while nobody polls, and with the engine idle before it. CPU time is the
// engine's own (/proc/<pid>/stat, user + system, its children excluded).
//
// The download is the project's fake tool standing in for yt-dlp (a real one
// cannot print progress at a fixed rate offline): a line in the job's own
// progress template every 2.5 ms.
//
//   follow_poll_bench [--seconds S] [--poll S] [--serve PATH]
#include "bench_support.h"

#include <nlohmann/json.hpp>

namespace {

using namespace vellomi::bench;
using Json = nlohmann::json;

std::string progress_script(int lines) {
  std::string s = "ifarg --version out 2025.04.30\nifarg --version exit 0\n";
  // The job's own progress template: every field JSON-encoded, "NA" where yt-dlp has none.
  for (int i = 0; i < lines; ++i) {
    s += "out @D@[\"downloading\"," + std::to_string(i * 1024LL) + "," + std::to_string(lines * 1024LL) +
         ",NA,1048576.5," + std::to_string((lines - i) / 400) + ",NA,NA,NA,NA,\"긴 영상\"]\n";
    s += "sleep 0.0025\n";
  }
  return s;
}

struct Share {
  double cpu_pct = 0;  // of one core
  double wall = 0;
  long polls = 0;
  double poll_max_ms = 0;
  std::size_t reply_bytes = 0;
};

// The engine's CPU share over `seconds`, polled every `poll` seconds (0: not polled).
Share measure(Engine& engine, double seconds, double poll) {
  Share s;
  Connection screen(engine.address.port, engine.address.token);
  pid_t pid = engine.child.pid();
  double cpu0 = cpu_seconds(pid);
  auto t0 = Clock::now();
  auto until = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  if (poll <= 0) {
    std::this_thread::sleep_until(until);
  } else {
    for (auto next = t0; next < until;
         next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(poll))) {
      std::this_thread::sleep_until(next);
      auto r0 = Clock::now();
      Reply r = screen.request("GET", "/api/jobs");
      s.poll_max_ms = std::max(s.poll_max_ms, std::chrono::duration<double, std::milli>(Clock::now() - r0).count());
      s.reply_bytes = r.body.size();
      ++s.polls;
    }
    std::this_thread::sleep_until(until);
  }
  s.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  s.cpu_pct = (cpu_seconds(pid) - cpu0) / s.wall * 100.0;
  return s;
}

std::string job_state(Connection& api) {
  Json list = Json::parse(api.request("GET", "/api/jobs").body, nullptr, false);
  if (!list.is_object() || !list["jobs"].is_array() || list["jobs"].empty()) return "";
  Json const& job = list["jobs"][0];
  std::string state = job.value("state", "") + " " + job["percent"].dump();
  if (job.value("state", "") == "error") state += " " + job.value("error", "") + " " + job.value("log", Json()).dump();
  return state;
}


int bench_main(int argc, char** argv) {
  Args args(argc, argv);
  double seconds = args.num("--seconds", 15);
  double poll = args.num("--poll", 0.7);
  fs::path serve = args.get("--serve", (bin_dir() / "vellomi-serve").string());
  std::signal(SIGPIPE, SIG_IGN);
  print_machine("start");

  Home home;
  // Long enough for both measured parts and the time to get going.
  int lines = static_cast<int>((2 * seconds + 4) * 400);
  home.install_fake_ytdlp(progress_script(lines));
  Engine engine(home, {}, serve);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Share idle = measure(engine, seconds / 2, 0);

  Connection api(engine.address.port, engine.address.token);
  // The download folder must be there: the engine never makes one the request names.
  fs::create_directories(home.root() / "out");
  Json body = {{"urls", {"http://127.0.0.1:9/video"}},
               {"outdir", (home.root() / "out").string()},
               {"mode", "video"},
               {"quality", "best"},
               {"embed_subs", false},
               {"want_comments", false}};
  Reply added = api.request("POST", "/api/download", body.dump());
  if (added.status != 200) {
    std::fprintf(stderr, "POST /api/download failed: %s\n%s\n", added.head.c_str(), added.body.c_str());
    return 1;
  }
  // Under way once the first progress lines have moved the job along.
  auto started = Clock::now();
  for (;;) {
    std::string s = job_state(api);
    if (s.rfind("running", 0) == 0 && s != "running 0.0" && s != "running 0") break;
    if (Clock::now() - started > std::chrono::seconds(30) || s.rfind("done", 0) == 0 || s.rfind("error", 0) == 0) {
      std::fprintf(stderr, "the job did not get under way: %s\n", s.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  api.close();
  Share alone = measure(engine, seconds, 0);
  Share polled = measure(engine, seconds, poll);
  Connection after(engine.address.port, engine.address.token);
  std::string end_state = job_state(after);

  std::printf("one download printing a progress line every 2.5 ms (%d lines), %.1f s per part\n", lines, seconds);
  std::printf("%-34s %6.2f %% of one core\n", "engine idle, no job", idle.cpu_pct);
  std::printf("%-34s %6.2f %% of one core\n", "following, nobody polling", alone.cpu_pct);
  std::printf("%-34s %6.2f %% of one core   (%ld polls of %zu bytes, slowest %.1f ms)\n",
              ("following, polled every " + std::to_string(poll).substr(0, 3) + " s").c_str(), polled.cpu_pct,
              polled.polls, polled.reply_bytes, polled.poll_max_ms);
  std::printf("goal: following with polling <= 0.5 %% (now %.2f %%); job at the end: %s\n", polled.cpu_pct,
              end_state.c_str());
  print_machine("end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return vellomi::bench::guarded([&] { return bench_main(argc, argv); });
}
