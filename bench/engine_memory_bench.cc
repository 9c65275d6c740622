// vellomi-serve's resident memory (VmRSS) at start, right after a batch of
// small comment jobs and when idle afterwards, side by side in the same run
// with the same work on an engine started with MALLOC_ARENA_MAX=1 (one
// allocator arena: what the memory would be without per-thread pools).
//
// The comment collector is the project's fake tool standing in for yt-dlp,
// which cannot fetch comments offline: asked with --write-comments, it hands
// over a prepared information file of `--comments` comments (the same for
// every job), as yt-dlp would write it. Jobs run two at a time (the
// configuration's default) unless --concurrency says otherwise. --before
// PATH runs an earlier build of the engine first with the same work, so a
// change is measured against its baseline at the same load.
//
//   engine_memory_bench [--jobs N] [--batch N] [--comments N] [--concurrency N] [--idle S] [--serve PATH]
//                       [--before PATH]
#include "bench_support.h"

#include <optional>

#include <nlohmann/json.hpp>

namespace {

using namespace vellomi::bench;
using Json = nlohmann::json;

Json info_file(int comments) {
  Json list = Json::array();
  for (int i = 0; i < comments; ++i) {
    bool reply = i % 10 >= 7;  // three in ten answer the comment before them
    std::string id = "Ugz" + std::to_string(100000 + i);
    std::string parent = reply ? "Ugz" + std::to_string(100000 + i - i % 10 + 6) : "root";
    std::string text = "정말 유익한 영상이네요! " + std::to_string(i) +
                       "번째로 남기는 댓글입니다.\n다음 영상도 기대할게요 😊 \"좋아요\" 누르고 갑니다";
    list.push_back({{"id", id},
                    {"parent", parent},
                    {"text", text},
                    {"like_count", i % 97},
                    {"author_id", "UC" + id},
                    {"author", "@시청자-" + std::to_string(i)},
                    {"author_thumbnail", "https://yt3.ggpht.com/ytc/" + id + "=s88-c-k-c0x00ffffff-no-rj"},
                    {"author_url", "https://www.youtube.com/@user-" + id},
                    {"author_is_verified", false},
                    {"author_is_uploader", i == 0},
                    {"is_favorited", false},
                    {"_time_text", "2주 전"},
                    {"timestamp", 1750000000 + i * 60},
                    {"is_pinned", i == 0}});
  }
  return {{"id", "dQw4w9WgXcQ"},
          {"title", "작은 영상의 댓글"},
          {"channel", "채널"},
          {"comment_count", comments},
          {"comments", list}};
}

struct Figures {
  double start = 0, after = 0, idle = 0;
  int done = 0, failed = 0;  // of the jobs still listed when their batch ended
  double seconds = 0;
};

Figures run(Home const& home, std::vector<std::string> const& extra_env, fs::path const& serve, int jobs, int batch,
            double idle_seconds) {
  Figures f;
  Engine engine(home, extra_env, serve);
  pid_t pid = engine.child.pid();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  f.start = rss_mib(pid);

  Connection api(engine.address.port, engine.address.token);
  std::string outdir = (home.root() / "out" / std::to_string(pid)).string();
  // In batches, as a person adds them: the list keeps at most 80 jobs and
  // drops the oldest finished ones, so a job no longer listed has finished.
  auto t0 = Clock::now();
  for (int first = 0; first < jobs; first += batch) {
    Json urls = Json::array();
    for (int i = first; i < std::min(jobs, first + batch); ++i) {
      char id[16];
      std::snprintf(id, sizeof(id), "c%010d", i);
      urls.push_back(std::string("https://www.youtube.com/watch?v=") + id);
    }
    Json body = {{"urls", urls}, {"outdir", outdir}, {"mode", "comments"}, {"want_comments", true}};
    Reply added = api.request("POST", "/api/download", body.dump());
    Json ids = Json::parse(added.body, nullptr, false);
    if (added.status != 200 || !ids.is_object() || !ids["ids"].is_array()) {
      throw Failure("POST /api/download failed: " + added.head + "\n" + added.body);
    }
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Json list = Json::parse(api.request("GET", "/api/jobs").body, nullptr, false);
      if (!list.is_object()) continue;
      int open = 0;
      for (auto const& j : list["jobs"]) {
        bool ours = std::find(ids["ids"].begin(), ids["ids"].end(), j["id"]) != ids["ids"].end();
        std::string s = j.value("state", "");
        if (ours && (s == "queued" || s == "running")) ++open;
      }
      if (open == 0) {
        for (auto const& j : list["jobs"])
          if (std::find(ids["ids"].begin(), ids["ids"].end(), j["id"]) != ids["ids"].end()) {
            std::string s = j.value("state", "");
            f.done += s == "done";
            f.failed += s != "done";
          }
        break;
      }
    }
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  api.close();
  f.after = rss_mib(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
  f.idle = rss_mib(pid);
  return f;
}

void print(char const* name, Figures const& f) {
  std::printf("%-22s start %6.1f MiB   after the jobs %6.1f MiB   idle %6.1f MiB   (%d done, %d failed, %.1f s)\n",
              name, f.start, f.after, f.idle, f.done, f.failed, f.seconds);
}


int bench_main(int argc, char** argv) {
  Args args(argc, argv);
  int jobs = static_cast<int>(args.num("--jobs", 240));
  int comments = static_cast<int>(args.num("--comments", 500));
  double idle = args.num("--idle", 15);
  int concurrency = static_cast<int>(args.num("--concurrency", 2));
  int batch = std::max(1, static_cast<int>(args.num("--batch", 40)));
  fs::path serve = args.get("--serve", (bin_dir() / "vellomi-serve").string());
  fs::path before = args.get("--before", "");
  std::signal(SIGPIPE, SIG_IGN);
  print_machine("start");

  Home home;
  fs::path fixture = home.root() / "fixture.info.json";
  write_text(fixture, info_file(comments).dump());
  home.install_fake_ytdlp("ifarg --write-comments copyfile " + fixture.string() +
                          " {argafter:-o}.info.json\n"
                          "ifnotarg --write-comments exit 1\n");
  std::printf("%d comment jobs in batches of %d, %d at a time, %d comments each (information file %.0f KB); idle figure %.0f s after the last\n",
              jobs, batch, concurrency, comments, static_cast<double>(fs::file_size(fixture)) / 1024.0, idle);
  std::fflush(stdout);
  write_text(home.data_dir() / "config.json", Json{{"concurrency", concurrency}}.dump());
  std::optional<Figures> earlier;
  if (!before.empty()) {
    print_machine("before");
    earlier = run(home, {}, before, jobs, batch, idle);
    fs::remove(home.data_dir() / "jobs.json");
  }
  print_machine("vellomi-serve");
  Figures plain = run(home, {}, serve, jobs, batch, idle);
  fs::remove(home.data_dir() / "jobs.json");
  print_machine("MALLOC_ARENA_MAX=1");
  Figures one_arena = run(home, {"MALLOC_ARENA_MAX=1"}, serve, jobs, batch, idle);
  if (earlier) print("before", *earlier);
  print("vellomi-serve", plain);
  print("MALLOC_ARENA_MAX=1", one_arena);
  std::printf("goal: idle <= 20 MiB after the jobs (now %.1f MiB)\n", plain.idle);
  print_machine("end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return vellomi::bench::guarded([&] { return bench_main(argc, argv); });
}
