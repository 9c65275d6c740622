// The comment pipeline on a popular video: an information file of 1,000,000
// comments (Korean and emoji text, 30 % replies, some replies to replies)
// turned into the workbook and the text file, with a limit that keeps every
// thread. Beside it, in the same run: libxlsxwriter alone writing the same
// rows with the same workbook options and formats (the writer's own limit),
// and the same work in Python (json + openpyxl's write-only mode). Each side
// runs in a child process so its peak memory is its own; the C++ sides run
// interleaved in rounds (3 unless --rounds says), each ratio of one round.
//
// --read-group times reading and grouping alone, with one parser and with
// the reader's default.
//
//   comments_bench [--comments=N] [--rounds=N] [--keep]   (plus Google Benchmark flags)
//   comments_bench --read-group=ROUNDS [--comments=N]
//   comments_bench --idle-memory [--jobs=N] [--threads=N] [--comments=N]
//
// --idle-memory runs small comment jobs' worth of work (read, group, both
// files) on worker threads, as the job manager does, then reports the
// process's resident memory once they have ended: as the allocator leaves it,
// with the memory handed back after each job (as the comment step does), and
// with the allocator tuned at start (platform::tune_allocator) as well.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <xlsxwriter.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comments/comment_files.h"
#include "comments/comment_table.h"
#include "comments/ytdlp_comments.h"
#include "platform/memory.h"
#include "settings/services.h"

namespace fs = std::filesystem;
using namespace vellomi;

namespace {

// The hosts a program reads when nothing overrides the service settings.
settings::Services const SERVICES;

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
  double figure = 0;  // what the child reported, when it reports one
  double stages[3] = {0, 0, 0};  // the pipeline's read, group and files
  int status = -1;
};

// Set by the pipeline in its child, sent back with its figure.
double g_stages[3] = {0, 0, 0};

// Runs fn in a forked child; wall time, the child's own peak memory and the
// number fn returns (sent back through a pipe).
template <class Fn>
Run in_child(Fn fn) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);  // else the child prints what is still buffered again
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int code = 0;
    double figure = 0;
    try {
      figure = fn();
    } catch (std::exception const& e) {
      std::fprintf(stderr, "%s\n", e.what());
      code = 1;
    }
    std::fflush(nullptr);
    double sent[4] = {figure, g_stages[0], g_stages[1], g_stages[2]};
    if (::write(fds[1], sent, sizeof sent) != sizeof sent) code = 1;
    ::_exit(code);
  }
  ::close(fds[1]);
  Run r;
  double got[4] = {0, 0, 0, 0};
  if (::read(fds[0], got, sizeof got) == sizeof got) {
    r.figure = got[0];
    std::copy(got + 1, got + 4, r.stages);
  }
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_mb = usage.ru_maxrss / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

fs::path info_path() { return g_dir / "c.info.json"; }

constexpr char URL[] = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

bool g_all_files = false;

// The product's path, as the comment step runs it in a program whose
// allocator is tuned at start: the workbook and the text file as by
// default, with the CSV and the page as well when asked.
double run_cpp() {
  platform::tune_allocator();
  auto t0 = std::chrono::steady_clock::now();
  int stage = 0;
  auto lap = [&](char const*) {
    auto t = std::chrono::steady_clock::now();
    g_stages[stage++] = std::chrono::duration<double>(t - t0).count();
    t0 = t;
  };
  auto [info, comments] = comments::read_info_pooled(info_path());
  lap("read");
  comments::CommentMeta meta = comments::meta_of(info, URL, SERVICES.youtube_short_host);
  comments::CommentTable rows = comments::group_table(std::move(comments), static_cast<int>(g_comments));
  lap("group");
  fs::path const out = g_dir / "out";
  comments::CommentFilePaths paths{.xlsx = out / "cpp - 댓글.xlsx", .txt = out / "cpp - 댓글.txt"};
  if (g_all_files) {
    paths.csv = out / "cpp - 댓글.csv";
    paths.html = out / "cpp - 댓글.html";
  }
  comments::write_files(meta, SERVICES.youtube_watch_host, rows, paths);
  lap("files");
  return 0;
}

// libxlsxwriter alone: the rows made first (not timed), then only the writer
// with the product's options (constant memory, zip64, the temporary folder)
// and its formats, one format object per style, the same cells in the same
// order. Returns the seconds of the writing.
double run_lxw() {
  auto [info, comments] = comments::read_info_pooled(info_path());
  comments::CommentMeta meta = comments::meta_of(info, URL, SERVICES.youtube_short_host);
  comments::CommentTable rows = comments::group_table(std::move(comments), static_cast<int>(g_comments));
  std::string const summary = comments::summary_line(meta, rows);
  std::string const path = (g_dir / "out" / "lxw.xlsx").string();
  std::string const tmpdir = fs::temp_directory_path().string();
  auto start = std::chrono::steady_clock::now();

  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = const_cast<char*>(tmpdir.c_str());
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "댓글");
  lxw_format* title_f = workbook_add_format(wb);
  format_set_bold(title_f);
  format_set_font_size(title_f, 14);
  format_set_font_color(title_f, 0x1B2430);
  lxw_format* muted_f = workbook_add_format(wb);
  format_set_font_size(muted_f, 10);
  format_set_font_color(muted_f, 0x6B7280);
  lxw_format* warn_f = workbook_add_format(wb);
  format_set_font_size(warn_f, 10);
  format_set_font_color(warn_f, 0x9A5B00);
  lxw_format* header_f = workbook_add_format(wb);
  format_set_bold(header_f);
  format_set_font_color(header_f, 0xFFFFFF);
  format_set_bg_color(header_f, 0x15325E);
  format_set_pattern(header_f, LXW_PATTERN_SOLID);
  format_set_align(header_f, LXW_ALIGN_CENTER);
  format_set_align(header_f, LXW_ALIGN_VERTICAL_CENTER);
  // [owner][0 centre, 1 top, 2 wrap, 3 the owner column in bold]
  lxw_format* cell[2][4];
  for (int owner = 0; owner < 2; ++owner)
    for (int kind = 0; kind < 4; ++kind) {
      lxw_format* f = workbook_add_format(wb);
      format_set_font_size(f, 10);
      format_set_bottom(f, LXW_BORDER_THIN);
      format_set_bottom_color(f, 0xE2E5EA);
      format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
      if (kind == 0 || kind == 3) format_set_align(f, LXW_ALIGN_CENTER);
      if (kind == 2) format_set_text_wrap(f);
      if (owner) {
        format_set_font_color(f, 0x8A2030);
        format_set_bg_color(f, 0xF7E7EA);
        format_set_pattern(f, LXW_PATTERN_SOLID);
        if (kind == 3) format_set_bold(f);
      } else {
        format_set_font_color(f, 0x1B2430);
      }
      cell[owner][kind] = f;
    }
  double const widths[8] = {8, 10, 24, 11, 78, 9, 8, 19};
  char const* const headers[8] = {"#", "구분", "작성자", "채널 주인", "댓글 내용", "좋아요", "답글", "작성일"};
  for (lxw_col_t c = 0; c < 8; ++c) worksheet_set_column(ws, c, c, widths[c], nullptr);
  std::string const line2 = meta.channel + comments::SEP + "https://www.youtube.com/watch?v=" + meta.video_id +
                            comments::SEP + "수집 2026-06-27 18:00" + comments::SEP + summary;
  std::string const warn = std::string("⚠ ") + comments::APPROX_NOTE;
  worksheet_write_string(ws, 0, 0, meta.title.c_str(), title_f);
  worksheet_write_string(ws, 1, 0, line2.c_str(), muted_f);
  worksheet_write_string(ws, 2, 0, warn.c_str(), warn_f);
  lxw_row_t const header = 4;
  worksheet_set_row(ws, header, 22, nullptr);
  for (lxw_col_t c = 0; c < 8; ++c) worksheet_write_string(ws, header, c, headers[c], header_f);
  comments::RowView row;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows.view(i, row);
    lxw_row_t r = header + 1 + static_cast<lxw_row_t>(i);
    lxw_format* const* f = cell[row.is_owner ? 1 : 0];
    worksheet_write_string(ws, r, 0, row.label.data(), f[0]);
    worksheet_write_string(ws, r, 1, row.is_pinned ? "📌 고정" : row.sub ? "└ 답글" : "원댓글", f[0]);
    worksheet_write_string(ws, r, 2, row.author.data(), f[1]);
    if (row.is_owner)
      worksheet_write_string(ws, r, 3, "채널 주인", f[3]);
    else
      worksheet_write_blank(ws, r, 3, f[0]);
    if (row.text.empty())
      worksheet_write_blank(ws, r, 4, f[2]);
    else
      worksheet_write_string(ws, r, 4, row.text.data(), f[2]);
    worksheet_write_number(ws, r, 5, static_cast<double>(row.likes), f[0]);
    if (row.sub == 0)
      worksheet_write_number(ws, r, 6, static_cast<double>(row.replies), f[0]);
    else
      worksheet_write_blank(ws, r, 6, f[0]);
    if (row.date.empty())
      worksheet_write_blank(ws, r, 7, f[1]);
    else
      worksheet_write_string(ws, r, 7, row.date.data(), f[1]);
  }
  worksheet_freeze_panes(ws, header + 1, 0);
  worksheet_autofilter(ws, header, 0, header + static_cast<lxw_row_t>(rows.size()), 7);
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("libxlsxwriter failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_python() {
  fs::path script = fs::path(__FILE__).parent_path() / "comments_bench.py";
  std::string limit = std::to_string(g_comments);
  std::string info = info_path().string(), out = (g_dir / "out").string();
  ::execl("/usr/bin/python3", "python3", script.c_str(), info.c_str(), out.c_str(), limit.c_str(), nullptr);
  throw std::runtime_error(std::string("python3: ") + std::strerror(errno));
}

Run g_cpp, g_lxw, g_py, g_all;
int g_rounds = 3;

double load_average() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

struct Spread {
  double median = 0, low = 0, high = 0;
};
Spread spread_of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  std::size_t const n = v.size();
  double const mid = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {mid, v.front(), v.back()};
}

// The pipeline (workbook and text file), the pipeline with the CSV and the
// page, and libxlsxwriter alone, side by side in rounds: each round runs
// the three once, in turn (the order reversed every other round), so a
// change of load on the machine falls on all sides alike; each ratio is of
// the same round.
void BM_PipelineBesideWriter(benchmark::State& state) {
  std::vector<double> cpp, all, lxw, over, over_all;
  for (auto _ : state) {
    for (int round = 0; round < g_rounds; ++round) {
      double const load = load_average();
      Run a, b, c;
      auto pipeline = [&] { a = in_child(run_cpp); };
      auto all_files = [&] {
        g_all_files = true;
        b = in_child(run_cpp);
        g_all_files = false;
      };
      auto writer = [&] { c = in_child(run_lxw); };
      if (round % 2 == 0) {
        pipeline();
        all_files();
        writer();
      } else {
        writer();
        all_files();
        pipeline();
      }
      if (a.status != 0 || b.status != 0 || c.status != 0 || c.figure <= 0) {
        state.SkipWithError("a side failed");
        return;
      }
      std::printf("round %d, load %.1f -> %.1f: pipeline %.2f s (read %.2f, group %.2f, files %.2f; %.0f MB), "
                  "with the CSV and the page %.2f s (%.0f MB), writer alone %.2f s (%.0f MB): %.3fx, %.3fx\n",
                  round + 1, load, load_average(), a.seconds, a.stages[0], a.stages[1], a.stages[2], a.peak_mb,
                  b.seconds, b.peak_mb, c.figure, c.peak_mb, a.seconds / c.figure, b.seconds / c.figure);
      std::fflush(stdout);
      cpp.push_back(a.seconds);
      all.push_back(b.seconds);
      lxw.push_back(c.figure);
      over.push_back(a.seconds / c.figure);
      over_all.push_back(b.seconds / c.figure);
      g_cpp.peak_mb = std::max(g_cpp.peak_mb, a.peak_mb);
      g_all.peak_mb = std::max(g_all.peak_mb, b.peak_mb);
      g_lxw.peak_mb = std::max(g_lxw.peak_mb, c.peak_mb);
    }
    Spread const t = spread_of(cpp);
    state.SetIterationTime(t.median);
    g_cpp.seconds = t.median;
    g_all.seconds = spread_of(all).median;
    g_lxw.figure = spread_of(lxw).median;
  }
  Spread const t = spread_of(cpp), ta = spread_of(all), tl = spread_of(lxw), r = spread_of(over),
               ra = spread_of(over_all);
  std::printf("median of %d rounds (lowest-highest): pipeline %.2f s (%.2f-%.2f), with the CSV and the page %.2f s "
              "(%.2f-%.2f), writer alone %.2f s (%.2f-%.2f); pipeline over the writer %.3fx (%.3f-%.3f), "
              "with the CSV and the page %.3fx (%.3f-%.3f); peak %.0f / %.0f / %.0f MB\n",
              g_rounds, t.median, t.low, t.high, ta.median, ta.low, ta.high, tl.median, tl.low, tl.high, r.median,
              r.low, r.high, ra.median, ra.low, ra.high, g_cpp.peak_mb, g_all.peak_mb, g_lxw.peak_mb);
  state.counters["comments"] = static_cast<double>(g_comments);
  state.counters["writer_s"] = tl.median;
  state.counters["over_writer"] = r.median;
  state.counters["over_writer_low"] = r.low;
  state.counters["over_writer_high"] = r.high;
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

BENCHMARK(BM_PipelineBesideWriter)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CommentPipelinePython)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// Resident memory of this process, MiB: all of it, or only what is not a
// file's pages (code and data of the program and its libraries).
double rss_mib(char const* field = "VmRSS:") {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  return 0;
}

// Small jobs on worker threads that end with the pool (as the manager's
// workers do when idle), then the memory left.
double idle_after_jobs(int jobs, int threads, bool hand_back, bool tuned) {
  if (tuned) platform::tune_allocator();
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int j; (j = next.fetch_add(1)) < jobs;) {
        fs::path out = g_dir / "idle" / std::to_string(t);
        {
          auto [info, comments] = comments::read_info_pooled(info_path());
          comments::CommentMeta meta = comments::meta_of(info, URL, SERVICES.youtube_short_host);
          comments::CommentTable rows = comments::group_table(std::move(comments), 500);
          comments::write_xlsx(meta, SERVICES.youtube_watch_host, rows, out / "c.xlsx");
          comments::write_txt(meta, SERVICES.youtube_watch_host, rows, out / "c.txt");
        }
        if (hand_back) platform::return_free_memory();
      }
    });
  for (auto& t : pool) t.join();
  return rss_mib();
}

int idle_memory(int jobs, int threads) {
  make_info_file(info_path(), g_comments);
  std::printf("%d jobs of %ld comments (%.1f MB information file) on %d threads; resident memory once they ended:\n",
              jobs, g_comments, fs::file_size(info_path()) / 1048576.0, threads);
  struct Mode {
    char const* name;
    bool hand_back, tuned;
  } const modes[] = {{"as the allocator leaves it", false, false},
                     {"memory handed back after each job", true, false},
                     {"allocator tuned at start", false, true},
                     {"tuned, and handed back after each job", true, true}};
  std::printf("  at start: %.1f MiB\n", in_child([] { return rss_mib(); }).figure);
  for (Mode const& m : modes) {
    Run r = in_child([&] {
      double const rss = idle_after_jobs(jobs, threads, m.hand_back, m.tuned);
      std::printf("  %-40s %6.1f MiB idle (%5.1f MiB not file pages)", m.name, rss, rss_mib("RssAnon:"));
      return rss;
    });
    std::printf(", %6.1f MiB peak\n", r.peak_mb);
  }
  return 0;
}

}  // namespace

// Reading and grouping alone, a few rounds in this process, with one parser
// and with the reader's default: where the time before the first row goes.
int read_group(int rounds) {
  make_info_file(info_path(), g_comments);
  std::printf("information file: %.0f MB, %ld comments\n", fs::file_size(info_path()) / 1048576.0, g_comments);
  for (unsigned parsers : {1u, 0u}) {
    for (int i = 0; i < rounds; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto [info, comments] = comments::read_info_pooled(info_path(), {.parsers = parsers});
      auto t1 = std::chrono::steady_clock::now();
      comments::CommentTable rows = comments::group_table(std::move(comments), static_cast<int>(g_comments));
      auto t2 = std::chrono::steady_clock::now();
      std::printf("  parsers %s: read %.3f s, group %.3f s (%zu rows)\n", parsers ? "1" : "default",
                  std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
                  rows.size());
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  std::vector<char*> rest;
  bool idle = false;
  int jobs = 240, threads = 3, read_rounds = 0;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--comments=", 0) == 0)
      g_comments = std::stol(a.substr(11));
    else if (a == "--keep")
      g_keep = true;
    else if (a == "--idle-memory")
      idle = true;
    else if (a.rfind("--rounds=", 0) == 0)
      g_rounds = std::max(1, std::stoi(a.substr(9)));
    else if (a.rfind("--read-group=", 0) == 0)
      read_rounds = std::stoi(a.substr(13));
    else if (a.rfind("--jobs=", 0) == 0)
      jobs = std::stoi(a.substr(7));
    else if (a.rfind("--threads=", 0) == 0)
      threads = std::stoi(a.substr(10));
    else
      rest.push_back(argv[i]);
  }
  g_dir = fs::temp_directory_path() / ("vellomi-comments-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_dir / "out");
  if (idle) {
    if (g_comments == 1000000) g_comments = 2000;
    int code = idle_memory(jobs, threads);
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return code;
  }
  if (read_rounds > 0) {
    int code = read_group(read_rounds);
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return code;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  make_info_file(info_path(), g_comments);
  std::printf("information file: %.0f MB, %ld comments\n", fs::file_size(info_path()) / 1048576.0, g_comments);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_py.seconds > 0)
    std::printf("Python: %.2f s, %.0f MB peak (the pipeline's median %.1fx faster, %.2f of the memory)\n",
                g_py.seconds, g_py.peak_mb, g_cpp.seconds > 0 ? g_py.seconds / g_cpp.seconds : 0.0,
                g_py.peak_mb > 0 ? g_cpp.peak_mb / g_py.peak_mb : 0.0);
  if (!g_keep) {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  }
  return 0;
}
