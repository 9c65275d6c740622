// The history's search over 100,000 finished downloads, side by side in the
// same run with a plain scan of the same entries (LIKE on title and address,
// the way a table without an index answers), and the file's size.
//
//   history_bench [--entries N] [--rounds N]
//
// Titles are Korean and mixed (channel-style prefixes, episode numbers, a
// few English words); addresses are YouTube watch addresses with their own
// 11-character ids. The queries cover every path of the search: one
// syllable (frequent, rare, absent), two characters, three and more
// (frequent, rare, absent), a piece of an address and no text at all, each
// answered through an index; and one punctuation mark, which is read
// through. Each is asked `rounds` times; the latencies of the indexed ones
// give p50 / p99 / max, the read-through one is shown on its own row.
#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/sqlite.h"

namespace {

using namespace vellomi;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::vector<std::string> const WORDS = {
    "강아지", "고양이", "산책", "브이로그", "요리", "레시피", "여행", "서울", "부산", "제주도", "캠핑", "낚시",
    "게임", "공략", "리뷰", "언박싱", "음악", "라이브", "커버", "연주", "피아노", "기타", "뉴스", "경제",
    "주식", "부동산", "운동", "홈트", "다이어트", "공부", "수학", "영어", "코딩", "강의", "드라마", "예능",
    "하이라이트", "모음", "명장면", "먹방", "카페", "맛집", "자동차", "캠핑카", "Study", "Music", "Live",
    "Official", "MV", "Lo-Fi", "ASMR", "Vlog", "Tutorial", "Review"};

std::string video_id(std::mt19937& rng) {
  static char const ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id;
  for (int i = 0; i < 11; ++i) id += ALPHABET[rng() % 64];
  return id;
}

history::Entry make_entry(int i, std::mt19937& rng) {
  std::string title = "[" + WORDS[rng() % WORDS.size()] + "] ";
  int words = 3 + static_cast<int>(rng() % 5);
  for (int w = 0; w < words; ++w) title += WORDS[rng() % WORDS.size()] + " ";
  title += std::to_string(1 + rng() % 300) + "화";
  // A rare word in one entry of a thousand.
  if (i % 1000 == 500) title += " 희귀한낱말";
  std::string url = "https://www.youtube.com/watch?v=" + video_id(rng);
  std::string outcome = i % 20 == 7 ? "error" : i % 20 == 13 ? "canceled" : "done";
  std::vector<std::string> files;
  if (outcome == "done") files = {"/home/user/Downloads/Vellomi/" + title + ".mp4"};
  return history::Entry{.title = title, .url = url, .files = files, .ended_at = 1.7e9 + i * 60.0,
                        .outcome = outcome};
}

struct Stats {
  double p50 = 0, p99 = 0, max = 0;
};

Stats stats_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {at(0.50), at(0.99), ms.back()};
}

template <class F>
double time_ms(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  return bench::guarded([&] {
    int entries = 100000, rounds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
      std::string flag = argv[i];
      if (flag == "--entries") entries = std::stoi(argv[i + 1]);
      else if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
    }
    bench::print_machine("start");
    bench::Home home;
    fs::path file = home.root() / "history.sqlite3";
    std::mt19937 rng(20261221);
    std::vector<history::Entry> all;
    all.reserve(entries);
    for (int i = 0; i < entries; ++i) all.push_back(make_entry(i, rng));
    std::string address_piece = all[entries / 3].url.substr(all[entries / 3].url.size() - 6);

    settings::ScreenNotices notices;  // a fresh file never posts one
    history::History h(file, notices);
    double import_ms = time_ms([&] { h.import_once(all); });
    double add_ms = time_ms([&] {
      for (int i = 0; i < 100; ++i) h.add(make_entry(entries + i, rng));
    }) / 100;
    std::printf("%d entries written in one step in %.0f ms; one more entry (its own transaction) %.2f ms\n",
                entries, import_ms, add_ms);
    std::printf("file: %.1f MB (%.0f bytes per entry)\n", fs::file_size(file) / 1048576.0,
                static_cast<double>(fs::file_size(file)) / (entries + 100));

    struct Query {
      char const* what;
      std::string text;
      bool indexed = true;  // false: read through, as one or two characters of punctuation are
    };
    std::vector<Query> const queries = {
        {"one syllable, frequent", "강"},      {"one syllable, rare", "희"},
        {"one syllable, absent", "뷁"},        {"two characters", "산책"},
        {"two, absent", "뷁뷁"},               {"three and more, frequent", "브이로그"},
        {"three and more, rare", "희귀한낱말"}, {"three and more, absent", "없는낱말입니다"},
        {"Latin, either case", "study"},       {"a piece of an address", address_piece},
        {"no text (the newest)", ""},
        {"punctuation alone, absent", "~", false},
    };

    // The baseline: the same entries, read through with LIKE, newest first.
    history::Database db(file);
    auto baseline = [&](std::string const& text) {
      auto s = db.prepare(
          "SELECT id, title, url, files, ended_at, outcome FROM entries "
          "WHERE title LIKE '%' || ?1 || '%' OR url LIKE '%' || ?1 || '%' ORDER BY id DESC LIMIT 50");
      s.bind(1, text);
      int n = 0;
      while (s.step()) ++n;
      return n;
    };

    std::vector<double> ours_all, base_all;
    std::printf("\n%-26s %8s %10s %10s %10s %10s\n", "query", "found", "ours p50", "ours max", "LIKE p50", "LIKE max");
    for (auto const& q : queries) {
      std::vector<double> ours, base;
      std::size_t found = 0;
      int base_found = 0;
      for (int r = 0; r < rounds; ++r) {
        ours.push_back(time_ms([&] { found = h.search(q.text, 50).size(); }));
        base.push_back(time_ms([&] { base_found = baseline(q.text); }));
      }
      if (q.indexed) ours_all.insert(ours_all.end(), ours.begin(), ours.end());
      base_all.insert(base_all.end(), base.begin(), base.end());
      auto o = stats_of(ours), b = stats_of(base);
      std::printf("%-26s %4zu/%-3d %8.2f ms %7.2f ms %7.2f ms %7.2f ms\n", q.what, found, base_found, o.p50, o.max,
                  b.p50, b.max);
    }
    auto o = stats_of(ours_all), b = stats_of(base_all);
    std::printf("\n%zu searches through an index: p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
                "all %zu by LIKE scan: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                ours_all.size(), o.p50, o.p99, o.max, base_all.size(), b.p50, b.p99, b.max);
    std::printf("goal: p99 under 20 ms: %s\n", o.p99 < 20 ? "met" : "missed");
    bench::print_machine("end");
    return 0;
  });
}
