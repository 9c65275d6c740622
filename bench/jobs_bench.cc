// Job::feed over a recorded stream of real yt-dlp output, and the engine's
// own CPU time while it follows a run that prints 400 lines a second.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/job.h"
#include "jobs/pipeline.h"
#include "jobs/work_folder.h"
#include "core/clock.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using vellomi::jobs::Job;

namespace {

std::vector<std::string> recorded_lines() {
  std::ifstream in(fs::path(__FILE__).parent_path() / "data" / "ytdlp_progress.txt",
                   std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line + "\n");
  return lines;
}

// The recorded run: DASH video and audio fragments, a 4 MB MP4 with a Korean
// name and a page with two subtitles (progress, post-processing, final paths,
// subtitle and ordinary lines).
void BM_FeedRecordedStream(benchmark::State& state) {
  auto const lines = recorded_lines();
  if (lines.empty()) {
    state.SkipWithError("bench/data/ytdlp_progress.txt missing");
    return;
  }
  auto opts = vellomi::jobs::shared_options(vellomi::Json{{"outdir", "/tmp/out"}});
  std::size_t n = 0;
  for (auto _ : state) {
    Job job("http://127.0.0.1:1/dash/long.mpd", opts);
    for (auto const& l : lines) job.feed(l);
    benchmark::DoNotOptimize(job.percent);
    n += lines.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_FeedRecordedStream);

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A stand-in yt-dlp (the project's fake tool) prints one progress line every
// 2.5 ms for 5 seconds; the engine reads, decodes and feeds every line.
void BM_FollowRunAt400LinesPerSecond(benchmark::State& state) {
  fs::path fake = vellomi::platform::executable_dir() / "vellomi-fake-tool";
  if (!fs::exists(fake)) {
    state.SkipWithError("vellomi-fake-tool not built");
    return;
  }
  fs::path dir = fs::temp_directory_path() / ("vellomi-bench-" + vellomi::random_hex(8));
  fs::create_directories(dir);
  // A home of its own with the folders a run works in, so no run depends on
  // (or writes into) the user's own download folder.
  for (auto sub : {"home/Downloads/Vellomi", "localappdata", "tmp", "out"}) fs::create_directories(dir / sub);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("LOCALAPPDATA", (dir / "localappdata").c_str(), 1);
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  auto opts = vellomi::jobs::shared_options(vellomi::Json{{"outdir", (dir / "out").string()}});
  fs::path script = dir / "run.script";
  {
    std::ofstream s(script);
    // The job's own progress template: every field JSON-encoded, "NA" where yt-dlp has none.
    for (int i = 0; i < 2000; ++i) {
      s << "out @D@[\"downloading\"," << i * 1024 << ",2048000,NA,1048576.5," << (2000 - i) / 400
        << ",NA,NA,NA,NA,\"긴 영상\"]\n";
      s << "sleep 0.0025\n";
    }
  }
  ::setenv("FAKE_TOOL_SCRIPT", script.c_str(), 1);
  double cpu_share = 0;
  std::size_t lines = 0;
  vellomi::settings::ProgramSettings program_settings;
  vellomi::tools::ToolCache tool_cache(program_settings.folders());
  vellomi::jobs::WorkParts parts{.settings = &program_settings, .tools = &tool_cache};
  parts.runner = vellomi::jobs::process_runner(tool_cache);
  for (auto _ : state) {
    Job job("http://127.0.0.1:1/x", opts);
    vellomi::jobs::make_work_folder(job);  // the pipeline makes it first: the run starts in it
    double cpu0 = process_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    auto code = vellomi::jobs::run_ytdlp(job, {fake.string()}, parts);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = process_cpu_seconds() - cpu0;
    if (!code || *code != 0) state.SkipWithError("the stand-in did not run");
    cpu_share = cpu / wall;
    lines += 2000;
    state.counters["wall_s"] = wall;
    state.counters["lines_per_s"] = 2000 / wall;
  }
  state.counters["engine_cpu_pct_of_one_core"] = cpu_share * 100.0;
  ::unsetenv("FAKE_TOOL_SCRIPT");
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_FollowRunAt400LinesPerSecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
