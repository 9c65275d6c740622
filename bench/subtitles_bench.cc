// Subtitle text of a 10-hour automatic-caption SRT: 36,000 cues of rolling
// text as yt-dlp converts YouTube's automatic captions (each line shown under
// the one before while its words appear, then a 10 ms cue holding it
// finished). Goal: under 100 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "subtitles/sub_text.h"

namespace {

std::string stamp(long ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld,%03ld", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buf;
}

std::string ten_hour_srt() {
  static char const* const words[] = {"그래서",         "오늘은", "자막을", "만드는", "방법을",
                                      "알아보겠습니다", "first",  "we",     "open",   "the",
                                      "file."};
  std::string srt;
  std::string previous;
  int word = 0;
  long const cues = 36000;
  for (long i = 0; i < cues / 2; ++i) {
    long start = i * 2000;
    // A new line revealed word by word (timing tags), under the line before.
    std::string shown, plain;
    for (int w = 0; w < 6; ++w) {
      std::string const next = words[word++ % 11];
      if (w == 0) {
        shown = next;
      } else {
        shown += "<" + stamp(start + w * 250) + "><c> " + next + "</c>";
      }
      plain += (w ? " " : "") + next;
    }
    // Every 30th line follows a pause, so paragraphs are broken as well.
    long end = start + (i % 30 == 29 ? 1000 : 1990);
    srt += std::to_string(2 * i + 1) + "\n" + stamp(start) + " --> " + stamp(end) + "\n" +
           (previous.empty() ? std::string(" ") : previous) + "\r\n" + shown + "\n\n";
    // The 10 ms cue that holds the finished line.
    srt += std::to_string(2 * i + 2) + "\n" + stamp(end) + " --> " + stamp(end + 10) + "\n" +
           plain + "\r\n \n\n";
    previous = plain;
  }
  return srt;
}

void BM_SrtToText(benchmark::State& state) {
  std::string const srt = ten_hour_srt();
  std::size_t chars = 0;
  for (auto _ : state) {
    std::string text = vellomi::subtitles::srt_bytes_to_text(srt);
    chars = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["srt_bytes"] = static_cast<double>(srt.size());
  state.counters["text_bytes"] = static_cast<double>(chars);
}
BENCHMARK(BM_SrtToText)->Unit(benchmark::kMillisecond);

void BM_SrtToTextFromFile(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() / "vellomi-bench-10h.ko.srt";
  std::ofstream(path, std::ios::binary) << ten_hour_srt();
  for (auto _ : state) benchmark::DoNotOptimize(vellomi::subtitles::srt_to_text(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_SrtToTextFromFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
