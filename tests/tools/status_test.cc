#include "tools/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include "core/text.h"
#include "settings/folders.h"
#include "tool_fixture.h"
#include "tools/records.h"

namespace vellomi::tools {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

// A yt-dlp in USER_BIN that records each run, and an ffmpeg on PATH.
struct StatusFixture : ::testing::Test {
  Sandbox box;
  // The test's own cache, on a clock it moves instead of waiting a minute.
  std::atomic<double> now{1000};
  ToolCache cache{box.settings().folders(), [this] { return now.load(); }};
  fs::path user_bin = box.settings().folders().user_bin;
  fs::path runs = box.root() / "runs";

  void SetUp() override {
    box.set_env("PATH", (box.root() / "path").string());
    testing::install_fake(box.root() / "path", "ffmpeg", "");
    cache.clear();
  }
  void TearDown() override { cache.clear(); }

  void age(double seconds) { now.fetch_add(seconds); }
  void ytdlp(std::string const& script) { testing::install_fake(user_bin, "yt-dlp", script); }
  int version_queries() {
    int n = 0;
    for (auto const& line : split(fs::exists(runs) ? testing::read_file(runs) : "", "\n"))
      n += line == "--version";
    return n;
  }
};

TEST_F(StatusFixture, RecordInOrderAndCachedUntilCleared) {
  ytdlp("args " + runs.string() + "\nout 2025.04.30\nout second line\n");
  Json expected{{"ytdlp", true},
                {"ytdlp_version", "2025.04.30"},
                {"ytdlp_path", (user_bin / "yt-dlp").string()},
                {"ffmpeg", true},
                {"ffmpeg_path", (box.root() / "path/ffmpeg").string()},
                {"js_runtime", false},
                {"js_runtime_name", ""},
                {"js_runtime_path", ""},
                {"js_runtime_version", ""},
                {"app_version", "4.5.2"},
                {"app_name", "Vellomi"}};
  EXPECT_EQ(cache.status().dump(), expected.dump());
  EXPECT_EQ(cache.status().dump(), expected.dump());
  EXPECT_EQ(version_queries(), 1);

  cache.clear();
  EXPECT_EQ(cache.status().dump(), expected.dump());
  EXPECT_EQ(version_queries(), 2);
  cache.status(true);
  EXPECT_EQ(version_queries(), 3);
}

TEST_F(StatusFixture, FailedVersionQueriesLeaveTheVersionEmpty) {
  std::string cases[] = {"out 2025.04.30\nexit 1\n", "exit 0\n", "out   \n", "err 2025.04.30\nexit 2\n"};
  for (auto const& script : cases) {
    ytdlp(script);
    auto s = cache.status(true);
    EXPECT_EQ(s["ytdlp"], true) << script;
    EXPECT_EQ(s["ytdlp_version"], "") << script;
  }
}

TEST_F(StatusFixture, NoToolsFound) {
  box.set_env("PATH", (box.root() / "empty").string());
  auto s = cache.status(true);
  EXPECT_EQ(s["ytdlp"], false);
  EXPECT_EQ(s["ytdlp_version"], "");
  EXPECT_EQ(s["ytdlp_path"], "");
  EXPECT_EQ(s["ffmpeg"], false);
  EXPECT_EQ(s["ffmpeg_path"], "");
}

TEST_F(StatusFixture, RealYtDlpVersion) {
  box.set_env("PATH", "/usr/bin:/bin");
  auto s = cache.status(true);
  ASSERT_EQ(s["ytdlp_path"], "/usr/bin/yt-dlp");
  std::string v = s["ytdlp_version"];
  auto parts = split(v, ".");
  EXPECT_GE(parts.size(), 3u) << v;
  for (auto const& p : parts) EXPECT_TRUE(!p.empty() && p.find_first_not_of("0123456789") == std::string::npos) << v;
  EXPECT_EQ(s["ffmpeg_path"], "/usr/bin/ffmpeg");
}

TEST_F(StatusFixture, FullVariantCopiesUpdateInfoWithoutQueryingAgain) {
  ytdlp("args " + runs.string() + "\nout 2025.04.30\n");
  Records records;
  records.update_update_info([](UpdateInfo& u) {
    u = {};
    u.checked = true;
    u.latest = "2025.06.30";
  });
  auto full = tool_status_full(cache, records);
  ASSERT_EQ(full.size(), 12u);
  EXPECT_EQ(full.rbegin().key(), "update");
  EXPECT_EQ(full["update"], records.update_info_snapshot());
  EXPECT_EQ(full["update"]["ytdlp_build"], "standalone");
  records.update_update_info([](UpdateInfo& u) { u.latest = "2025.07.01"; });
  EXPECT_EQ(tool_status_full(cache, records)["update"]["latest"], "2025.07.01");
  EXPECT_EQ(cache.status().size(), 11u);
  EXPECT_EQ(version_queries(), 1);
}

// A minute on, the screen's pollers all find the record stale at once: one
// version query starts, and only the caller that runs it waits for it.
TEST_F(StatusFixture, AStaleCacheStartsOneQueryWhileSixteenRequestsArrive) {
  auto gate = box.root() / "gate";
  auto go = box.root() / "go";
  testing::write_file(go, "");
  ytdlp("args " + runs.string() + "\nappendfile " + gate.string() + " started\nwaitfile " + go.string() +
        "\nout 2025.04.30\n");
  Json const first = cache.status();
  ASSERT_EQ(version_queries(), 1);
  fs::remove(go);
  fs::remove(gate);
  age(TOOL_CACHE_SECONDS + 1);

  std::vector<std::thread> pollers;
  std::atomic<int> answered{0};
  std::vector<Json> got(16);
  for (int i = 0; i < 16; ++i) {
    pollers.emplace_back([&, i] {
      got[i] = cache.status();
      ++answered;
    });
  }
  // The others answer while the one query is held inside the tool.
  EXPECT_TRUE(testing::wait_for([&] { return answered == 15; }, 60));
  EXPECT_TRUE(testing::wait_for([&] { return fs::exists(gate); }, 60));
  testing::write_file(go, "");
  for (auto& t : pollers) t.join();
  for (auto const& record : got) EXPECT_EQ(record, first);
  // Once it ends, the renewed record is served without another query.
  EXPECT_TRUE(testing::wait_for([&] { return version_queries() == 1 + 1 && cache.status() == first; }, 60));
  EXPECT_EQ(testing::read_file(gate), "started\n") << "one query ran";
  EXPECT_EQ(version_queries(), 2);
}

// With a background renewer, nobody waits: every caller gets the stale
// record at once while the renewer's one query is held inside the tool.
TEST_F(StatusFixture, ABackgroundRenewerKeepsEveryCallerFromWaiting) {
  auto gate = box.root() / "gate";
  auto go = box.root() / "go";
  testing::write_file(go, "");
  ytdlp("args " + runs.string() + "\nappendfile " + gate.string() + " started\nwaitfile " + go.string() +
        "\nout 2025.04.30\n");
  BackgroundRefresh renewer(cache);
  Json const first = cache.status();  // no record yet: this one waits
  ASSERT_EQ(version_queries(), 1);
  fs::remove(go);
  fs::remove(gate);
  age(TOOL_CACHE_SECONDS + 1);

  std::vector<std::thread> pollers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 16; ++i) {
    pollers.emplace_back([&] {
      EXPECT_EQ(cache.status(), first);
      ++answered;
    });
  }
  // All sixteen answer while the renewal is held inside the tool.
  EXPECT_TRUE(testing::wait_for([&] { return answered == 16; }, 60));
  EXPECT_TRUE(testing::wait_for([&] { return fs::exists(gate); }, 60));
  for (auto& t : pollers) t.join();
  testing::write_file(go, "");
  EXPECT_TRUE(testing::wait_for([&] { return version_queries() == 2; }, 60));
  EXPECT_EQ(testing::read_file(gate), "started\n") << "one renewal ran";
}

// Ending the renewer ends its version query too: the program's close never
// waits for a tool that hangs, and the cut-short answer is not kept.
TEST_F(StatusFixture, EndingTheRenewerStopsItsVersionQuery) {
  auto gate = box.root() / "gate";
  auto go = box.root() / "go";
  testing::write_file(go, "");
  ytdlp("args " + runs.string() + "\nappendfile " + gate.string() + " started\nwaitfile " + go.string() +
        "\nout 2025.04.30\n");
  auto renewer = std::make_unique<BackgroundRefresh>(cache);
  Json const first = cache.status();
  fs::remove(go);
  fs::remove(gate);
  age(TOOL_CACHE_SECONDS + 1);
  EXPECT_EQ(cache.status(), first);  // asks the renewer
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(gate); }, 60));
  renewer.reset();  // "go" never comes: only the stop request ends the query
  EXPECT_FALSE(fs::exists(go));
  EXPECT_EQ(cache.at_hand(), std::nullopt) << "stale, and no renewer left";
  EXPECT_EQ(cache.engine_version(), "2025.04.30") << "the stopped query left the record as it was";
}

// Each expiry renews the record with exactly one version query, however many
// readers find it stale at once and whenever they come. Each query notes its
// process id and answers it as the version, so the test sees when the
// renewed record is in.
TEST_F(StatusFixture, OneVersionQueryPerExpiryUnderConcurrentReaders) {
  auto pids = box.root() / "pids";
  ytdlp("appendfile " + pids.string() + " {pid}\nout {pid}\n");
  auto queries = [&] {
    std::vector<std::string> ids;
    for (auto& line : split(fs::exists(pids) ? testing::read_file(pids) : "", "\n"))
      if (!line.empty()) ids.push_back(line);
    return ids;
  };
  BackgroundRefresh renewer(cache);
  ASSERT_FALSE(cache.status()["ytdlp_version"].get<std::string>().empty());
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!done) (void)cache.status();
    });
  }
  constexpr std::size_t EXPIRIES = 30;
  for (std::size_t i = 1; i <= EXPIRIES; ++i) {
    age(TOOL_CACHE_SECONDS + 1);
    // In once the record carries the latest query's id.
    ASSERT_TRUE(testing::wait_for([&] {
      auto ids = queries();
      return ids.size() >= 1 + i && ids.back() == cache.status()["ytdlp_version"];
    }, 60)) << i;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(queries().size(), 1 + EXPIRIES);
}

// A query that began before a clear must not put the old tools back.
TEST_F(StatusFixture, ClearDuringAQueryWins) {
  auto gate = box.root() / "gate";
  auto go = box.root() / "go";
  ytdlp("args " + runs.string() + "\nwritefile " + gate.string() + " started\nwaitfile " + go.string() +
        "\nout 2025.04.30\n");
  std::thread slow([this] { cache.status(true); });
  bool started = testing::wait_for([&] { return fs::exists(gate); });
  cache.clear();
  testing::write_file(go, "");
  slow.join();
  ASSERT_TRUE(started);
  cache.status();
  EXPECT_EQ(version_queries(), 2);
}

}  // namespace
}  // namespace vellomi::tools

namespace vellomi::tools {
namespace {

TEST(EngineTooOld, ReleasesBeforeTheOldestUsableOne) {
  struct Case {
    std::string version;
    bool too_old;
  };
  Case const cases[] = {
      {"2023.03.04", true},     {"2022.01.21", true},  {"2023.06.20", true},
      {"2023.06.21", false},    {"2023.06.22", false}, {"2025.04.30", false},
      {"2025.09.26.232818", false},  // a nightly build
      {"2023.06.21.1", false},  {"", false},           {"unknown", false},
      {"7.1", false},  // not a dated release: nothing to compare
  };
  for (auto const& c : cases) EXPECT_EQ(engine_too_old(c.version), c.too_old) << c.version;
  EXPECT_FALSE(engine_too_old(OLDEST_USABLE_ENGINE));
}

}  // namespace
}  // namespace vellomi::tools
