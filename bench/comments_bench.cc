// The comment pipeline on a popular video: an information file of 1,000,000
// comments (Korean and emoji text, 30 % replies, some replies to replies)
// turned into the workbook and the text file, with a limit that keeps every
// thread. The same work in Python (json + openpyxl's write-only mode) runs
// beside it; each side runs in a child process so its peak memory is its own.
//
//   comments_bench [--comments=N] [--keep]   (plus Google Benchmark flags)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comments/comment_files.h"
#include "comments/ytdlp_comments.h"

namespace fs = std::filesystem;
using namespace vellomi;

namespace {

long g_comments = 1000000;
bool g_keep = false;
fs::path g_dir;

std::string random_id(std::mt19937_64& rng, int n) {
  static constexpr char ALPHA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::string s;
  for (int i = 0; i < n; ++i) s += ALPHA[rng() % 64];
  return s;
}

// Comment text of realistic length: mostly short, some long, Korean words
// with emoji, an occasional line break, quote or backslash.
std::string random_text(std::mt19937_64& rng) {
  static char const* const WORDS[] = {"영상", "진짜", "너무", "좋아요", "감사합니다", "ㅋㅋㅋㅋ", "최고",
                                      "오늘도", "잘 보고 갑니다", "음악", "노래", "처음", "다시", "보러 왔어요",
                                      "😂", "❤️", "👍", "🔥", "\"인용\"", "2:31", "wow", "good", "\\n"};
  int words = 3 + static_cast<int>(rng() % 20);
  if (rng() % 10 == 0) words += 40 + static_cast<int>(rng() % 80);
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += (rng() % 25 == 0) ? "\n" : " ";
    s += WORDS[rng() % (sizeof WORDS / sizeof *WORDS)];
  }
  return s;
}

void json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
}

void write_comment(std::string& out, std::mt19937_64& rng, std::string const& id, std::string const& parent,
                   bool owner) {
  std::string author = "@user-" + random_id(rng, 8);
  std::string channel = "UC" + random_id(rng, 22);
  long long ts = 1700000000LL + static_cast<long long>(rng() % 60000000);
  out += "{\"id\": ";
  json_string(out, id);
  out += ", \"parent\": ";
  json_string(out, parent);
  out += ", \"text\": ";
  json_string(out, random_text(rng));
  out += ", \"like_count\": " + std::to_string(rng() % 50 == 0 ? rng() % 100000 : rng() % 20);
  out += ", \"author_id\": ";
  json_string(out, channel);
  out += ", \"author\": ";
  json_string(out, author);
  out += ", \"author_thumbnail\": \"https://yt3.ggpht.com/ytc/" + random_id(rng, 60) +
         "=s88-c-k-c0x00ffffff-no-rj\"";
  out += ", \"author_url\": \"https://www.youtube.com/" + author + "\"";
  out += ", \"author_is_verified\": false, \"author_is_uploader\": ";
  out += owner ? "true" : "false";
  out += ", \"is_favorited\": ";
  out += rng() % 100 == 0 ? "true" : "false";
  out += ", \"_time_text\": \"" + std::to_string(1 + rng() % 11) + "개월 전\"";
  out += ", \"timestamp\": " + std::to_string(ts);
  out += ", \"is_pinned\": false}";
}

// 70 % top-level comments; each reply follows its thread, one in ten of them
// answering the reply before it.
void make_info_file(fs::path const& path, long count) {
  std::mt19937_64 rng(20260627);
  std::ofstream f(path, std::ios::binary);
  std::string out = "{\"id\": \"dQw4w9WgXcQ\", \"title\": \"벤치마크 영상 🎬\", \"channel\": \"채널\", "
                    "\"channel_id\": \"UCowner\", \"comment_count\": " + std::to_string(count) +
                    ", \"formats\": [], \"comments\": [";
  long written = 0;
  bool first = true;
  auto sep = [&] {
    if (!first) out += ", ";
    first = false;
  };
  while (written < count) {
    std::string top = "Ugz" + random_id(rng, 23);
    sep();
    write_comment(out, rng, top, "root", rng() % 500 == 0);
    ++written;
    // 3 replies per 7 top-level comments on average: a few busy threads
    // (5 to 14 replies), some with one or two.
    int replies = 0;
    if (rng() % 50 == 0)
      replies = 5 + static_cast<int>(rng() % 10);
    else if (rng() % 1000 < 162)
      replies = 1 + static_cast<int>(rng() % 2);
    std::string last = top;
    for (int j = 0; j < replies && written < count; ++j) {
      std::string id = top + "." + random_id(rng, 22);
      sep();
      write_comment(out, rng, id, rng() % 10 == 0 ? last : top, rng() % 200 == 0);
      last = id;
      ++written;
    }
    if (out.size() > (8 << 20)) {
      f << out;
      out.clear();
    }
  }
  out += "]}";
  f << out;
}

struct Run {
  double seconds = 0;
  double peak_mb = 0;
  int status = -1;
};

// Runs fn in a forked child; wall time and the child's own peak memory.
template <class Fn>
Run in_child(Fn fn) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      fn();
    } catch (std::exception const& e) {
      std::fprintf(stderr, "%s\n", e.what());
      code = 1;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  Run r;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_mb = usage.ru_maxrss / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

fs::path info_path() { return g_dir / "c.info.json"; }

void run_cpp() {
  comments::InfoFile info = comments::read_info_file(info_path());
  comments::CommentMeta meta = comments::meta_of(info, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  comments::CommentRows rows = comments::group_rows(std::move(info.comments), static_cast<int>(g_comments));
  comments::write_xlsx(meta, rows, g_dir / "out" / "cpp - 댓글.xlsx");
  comments::write_txt(meta, rows, g_dir / "out" / "cpp - 댓글.txt");
}

void run_python() {
  fs::path script = fs::path(__FILE__).parent_path() / "comments_bench.py";
  std::string limit = std::to_string(g_comments);
  std::string info = info_path().string(), out = (g_dir / "out").string();
  ::execl("/usr/bin/python3", "python3", script.c_str(), info.c_str(), out.c_str(), limit.c_str(), nullptr);
  throw std::runtime_error(std::string("python3: ") + std::strerror(errno));
}

Run g_cpp, g_py;

void BM_CommentPipeline(benchmark::State& state) {
  for (auto _ : state) {
    g_cpp = in_child(run_cpp);
    if (g_cpp.status != 0) state.SkipWithError("the pipeline failed");
    state.SetIterationTime(g_cpp.seconds);
  }
  state.counters["comments"] = static_cast<double>(g_comments);
  state.counters["peak_MB"] = g_cpp.peak_mb;
  state.counters["xlsx_MB"] = fs::file_size(g_dir / "out" / "cpp - 댓글.xlsx") / 1048576.0;
}

void BM_CommentPipelinePython(benchmark::State& state) {
  for (auto _ : state) {
    g_py = in_child(run_python);
    if (g_py.status != 0) state.SkipWithError("the Python program failed");
    state.SetIterationTime(g_py.seconds);
  }
  state.counters["peak_MB"] = g_py.peak_mb;
  state.counters["speedup"] = g_cpp.seconds > 0 ? g_py.seconds / g_cpp.seconds : 0;
  state.counters["memory_ratio"] = g_py.peak_mb > 0 ? g_cpp.peak_mb / g_py.peak_mb : 0;
}

BENCHMARK(BM_CommentPipeline)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CommentPipelinePython)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--comments=", 0) == 0)
      g_comments = std::stol(a.substr(11));
    else if (a == "--keep")
      g_keep = true;
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  g_dir = fs::temp_directory_path() / ("vellomi-comments-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_dir / "out");
  make_info_file(info_path(), g_comments);
  std::printf("information file: %.0f MB, %ld comments\n", fs::file_size(info_path()) / 1048576.0, g_comments);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("C++: %.2f s, %.0f MB peak; Python: %.2f s, %.0f MB peak; %.1fx faster, %.2f of the memory\n",
              g_cpp.seconds, g_cpp.peak_mb, g_py.seconds, g_py.peak_mb,
              g_cpp.seconds > 0 ? g_py.seconds / g_cpp.seconds : 0.0,
              g_py.peak_mb > 0 ? g_cpp.peak_mb / g_py.peak_mb : 0.0);
  if (!g_keep) {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  }
  return 0;
}
