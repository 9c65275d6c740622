// GET /api/jobs with 80 finished jobs on vellomi-serve, side by side in the
// same run with Python's ThreadingHTTPServer serving the very bytes of the
// engine's reply: polling clients with a new connection per request on both
// sides (Python answering HTTP/1.0), then on kept connections on both sides
// (as the page's fetch keeps them); requests per second, p50/p99 latency, and
// each server's CPU time per request (/proc/<pid>/stat, user + system).
//
//   job_list_bench [--seconds N] [--clients N] [--jobs N] [--query Q] [--serve PATH]
//
// Q is appended to /api/jobs: "?since=N" for a fixed version, or "since"
// for the version of the engine's own full reply (nothing changed after it,
// so the engine answers with an empty change list).
#include "bench_support.h"

#include <nlohmann/json.hpp>

namespace {

using namespace vellomi::bench;
using Json = nlohmann::json;

// A finished job as jobs.json keeps it: video and subtitle files with Korean
// names in a long download folder, some with comment files, a few failed or
// cancelled ones.
Json stored_job(int i, std::string const& outdir) {
  char id[13];
  std::snprintf(id, sizeof(id), "%012x", 0x5eed0000 + i * 7919);
  std::string vid = "v" + std::to_string(100000 + i) + "xYzW";
  std::string title = "요리 교실 " + std::to_string(i + 1) + "회: 간단한 저녁";
  std::string base = outdir + "/" + title;
  std::string state = i % 20 == 7 ? "error" : i % 20 == 13 ? "canceled" : "done";
  Json files = Json::array();
  std::string phase, error;
  if (state == "done") {
    files = {base + ".mp4", base + ".ko.srt"};
    phase = "완료";
    if (i % 8 == 0) {
      files.push_back(base + " - 댓글.xlsx");
      files.push_back(base + " - 댓글.txt");
      phase = "완료 · 총 1,284건 (원댓글 902 · 답글 382)";
    }
  } else if (state == "error") {
    phase = "오류";
    error = "영상을 받을 수 없습니다. 비공개이거나 삭제된 영상일 수 있습니다. 주소를 다시 확인해 주세요.";
  } else {
    phase = "취소됨";
  }
  bool done = state == "done";
  return Json{{"id", id},
              {"url", "https://www.youtube.com/watch?v=" + vid},
              {"opts",
               {{"outdir", outdir},
                {"mode", i % 3 == 0 ? "video_subs" : "video"},
                {"quality", "best"},
                {"embed_subs", i % 2 == 0},
                {"want_comments", i % 8 == 0},
                {"sub_langs", "ko,en"}}},
              {"created", 1766300000.0 + i * 37.5},
              {"ended_at", 1766300095 + i * 37},  // kept by engines that note when a job ended
              {"state", state},
              {"phase", phase},
              {"title", title},
              {"percent", done ? 100.0 : 42.3},
              {"downloaded", done ? 48213377 + i * 1000 : 20393421},
              {"total", 48213377 + i * 1000},
              {"item", 0},
              {"items", 0},
              {"files", files},
              {"error", error},
              {"warning", i % 10 == 3 ? "자막 한 가지를 받지 못했습니다." : ""},
              {"embedded", done && i % 2 == 0},
              {"recovered", Json::array()},
              {"partials", Json::array()}};
}


int bench_main(int argc, char** argv) {
  Args args(argc, argv);
  double seconds = args.num("--seconds", 5);
  int clients = static_cast<int>(args.num("--clients", 16));
  int jobs = static_cast<int>(args.num("--jobs", 80));
  std::string query = args.get("--query", "");
  fs::path serve = args.get("--serve", (bin_dir() / "vellomi-serve").string());
  std::signal(SIGPIPE, SIG_IGN);
  print_machine("start");

  Home home;
  std::string outdir = (home.root() / "home" / "동영상").string();
  Json list = {{"jobs", Json::array()}, {"folders", {outdir}}, {"last_folders", Json::array()}};
  for (int i = 0; i < jobs; ++i) list["jobs"].push_back(stored_job(i, outdir));
  write_text(home.data_dir() / "jobs.json", list.dump(1));
  write_text(home.data_dir() / "config.json", Json{{"outdir", outdir}}.dump());

  Engine engine(home, {}, serve);
  Connection probe(engine.address.port, engine.address.token);
  Reply full = probe.request("GET", "/api/jobs");
  Json parsed = Json::parse(full.body, nullptr, false);
  if (full.status != 200 || !parsed.is_object() || parsed["jobs"].size() != static_cast<std::size_t>(jobs)) {
    std::fprintf(stderr, "GET /api/jobs did not list the %d jobs:\n%s\n%.300s\n", jobs, full.head.c_str(),
                 full.body.c_str());
    return 1;
  }
  if (query == "since") {
    if (!parsed.contains("version")) {
      std::fprintf(stderr, "the engine's reply has no version: it does not answer ?since=N yet\n");
      return 1;
    }
    query = "?since=" + parsed["version"].dump();
  }
  std::string target = "/api/jobs" + query;
  Reply measured = query.empty() ? full : probe.request("GET", target);
  if (measured.status != 200) {
    std::fprintf(stderr, "GET %s failed:\n%s\n", target.c_str(), measured.head.c_str());
    return 1;
  }
  probe.close();

  std::printf("GET %s, %d jobs, reply %zu bytes; %d clients, %.1f s each after 0.5 s warm-up\n", target.c_str(),
              jobs, measured.body.size(), clients, seconds);
  std::fflush(stdout);
  struct Pair {
    Reuse reuse;
    LoadResult ours, theirs;
  };
  std::vector<Pair> pairs;
  for (Reuse reuse : {Reuse::fresh, Reuse::kept})
    pairs.push_back({reuse, load(engine.address, target, clients, seconds, 0.5, engine.child.pid(), reuse), {}});
  double rss = rss_mib(engine.child.pid());
  engine.child.stop();

  for (auto& pair : pairs) {
    PythonServer python(home, measured.body, constant_headers(measured.head), pair.reuse == Reuse::fresh);
    pair.theirs = load(python.address, target, clients, seconds, 0.5, python.child.pid(), pair.reuse);
    python.child.stop();
  }

  for (auto const& pair : pairs) {
    std::printf("-- %s\n", reuse_name(pair.reuse));
    print_load("vellomi-serve", pair.ours);
    print_load(pair.reuse == Reuse::fresh ? "Python, HTTP/1.0 (closes)" : "Python ThreadingHTTPServer", pair.theirs);
    std::printf("rate ratio %.2fx (goal >= 10x), engine p99 %.2f ms (goal <= 5), engine CPU %.3f ms per request "
                "(goal <= 0.1)\n",
                pair.theirs.rps > 0 ? pair.ours.rps / pair.theirs.rps : 0.0, pair.ours.p99_ms,
                pair.ours.cpu_ms_per_request);
  }
  std::printf("engine RSS after the load %.1f MiB\n", rss);
  print_machine("end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return vellomi::bench::guarded([&] { return bench_main(argc, argv); });
}
