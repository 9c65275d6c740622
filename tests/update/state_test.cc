/*
 * Checks how version texts are compared and how the update record and its log behave on disk. The
 * version tests are pure calls; the state tests share a fixture that gives each test its own
 * sandbox, with the record in `.update` and the log beside it in the data folder. Records are
 * planted with save_state or raw bytes, passed through note_attempt or clear_state_if_done, then
 * read back from the return value, the file and the log.
 */
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "core/app.h"
#include "update/state.h"
#include "update_fixture.h"

namespace vellomi::testing {
namespace {

using update::ver_lt;
using update::ver_tuple;

TEST(UpdateVersions, CompareAsNumberLists) {
  struct Case {
    char const* a;
    char const* b;
    bool lower;
  };
  // Pairs listed in both directions with false twice are equal: "4.5" against "4.5.0" shows that
  // missing pieces count as zero, and "4.6.0-beta" against "4.6.0" that a suffix does not make a
  // version lower. "4.5.9" below "4.5.10" rules out comparing as text.
  Case const cases[] = {
      {"4.5.9", "4.5.10", true},  {"4.5.10", "4.5.9", false}, {"4.5", "4.5.0", false},
      {"4.5.0", "4.5", false},    {"4.6.0-beta", "4.6.0", false}, {"4.6.0", "4.6.0-beta", false},
      {"3.9.0", "3.10.0", true},  {"", "0.0.1", true},        {"", "0", false},
      {"4.5.2", "4.6.0", true},   {" 4.6 ", "4.6.0", false},  {"x.1", "0.1", false},
      {"-1.0", "0.0", true},      {"+2", "2", false},
  };
  for (auto const& c : cases) EXPECT_EQ(ver_lt(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

TEST(UpdateVersions, Pieces) {
  EXPECT_EQ(ver_tuple("3.1.0-rc"), (std::vector<long>{3, 1, 0}));
  EXPECT_EQ(ver_tuple(""), (std::vector<long>{0}));
  EXPECT_EQ(ver_tuple(" 1. 2.x"), (std::vector<long>{1, 2, 0}));
  EXPECT_EQ(ver_tuple("-3.+4"), (std::vector<long>{-3, 4}));
  // A piece too large for long is held at the maximum instead of wrapping or throwing.
  EXPECT_EQ(ver_tuple("1.99999999999999999999999"), (std::vector<long>{1, std::numeric_limits<long>::max()}));
}

using UpdateState = UpdateFixture;

TEST_F(UpdateState, LogLinesCarryTheLocalTime) {
  update::log(folders(), "첫 줄");
  update::log(folders(), "둘째 줄");
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (첫 줄|둘째 줄)\n)");
  std::string text = update_log();
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(std::regex_match(text.substr(0, nl + 1), line)) << text;
  // The whole remainder has to match one line, so a third line or a missing final newline fails
  // here.
  EXPECT_TRUE(std::regex_match(text.substr(nl + 1), line)) << text;
}

TEST_F(UpdateState, UnreadableStateIsEmpty) {
  for (char const* bytes : {"", "[1,2]", "{broken", "\"text\""}) {
    write_file(sandbox.data_dir() / ".update", bytes);
    EXPECT_EQ(update::load_state(folders()), Json::object()) << bytes;
  }
  std::filesystem::remove(sandbox.data_dir() / ".update");
  EXPECT_EQ(update::load_state(folders()), Json::object());
}

TEST_F(UpdateState, StateKeepsTextAsIs) {
  update::save_state(folders(), {{"seen", "4.6.0"}, {"note", "한글"}});
  EXPECT_NE(read_file(sandbox.data_dir() / ".update").find("한글"), std::string::npos);
  EXPECT_EQ(update::load_state(folders())["seen"], "4.6.0");
}

TEST_F(UpdateState, AttemptsCountPerTarget) {
  Json first = update::note_attempt(folders(), "4.6.0");
  EXPECT_EQ(first["target"], "4.6.0");
  EXPECT_EQ(first["tries"], 1);
  EXPECT_TRUE(first["ts"].is_number_float());
  Json second = update::note_attempt(folders(), "4.6.0");
  EXPECT_EQ(second["tries"], 2);
  // Not strictly greater, since both calls may fall on the same clock reading.
  EXPECT_GE(second["ts"].get<double>(), first["ts"].get<double>());
  // What note_attempt returns is also what it stored.
  EXPECT_EQ(update::load_state(folders()), second);
  EXPECT_NE(update_log().find("설치 시도 target=4.6.0 tries=1"), std::string::npos);
  EXPECT_NE(update_log().find("설치 시도 target=4.6.0 tries=2"), std::string::npos);
}

// A new target restarts the count at 1 and drops the flags of the old one, while `seen` survives.
TEST_F(UpdateState, NewTargetKeepsOnlySeen) {
  update::save_state(folders(), {{"target", "4.6.0"}, {"tries", 2}, {"ts", 1.5}, {"dead", true}, {"notify", true},
                                 {"seen", "4.6.0"}});
  Json next = update::note_attempt(folders(), "4.7.0");
  EXPECT_EQ(next["target"], "4.7.0");
  EXPECT_EQ(next["tries"], 1);
  EXPECT_EQ(next["seen"], "4.6.0");
  EXPECT_FALSE(next.contains("dead"));
  EXPECT_FALSE(next.contains("notify"));
  update::save_state(folders(), {{"target", "4.7.0"}, {"seen", ""}});
  EXPECT_FALSE(update::note_attempt(folders(), "4.8.0").contains("seen"));
}

TEST_F(UpdateState, SuccessClearsTheRecord) {
  EXPECT_FALSE(update::clear_state_if_done(folders()));  // nothing recorded
  update::save_state(folders(), {{"target", "9.0.0"}, {"tries", 1}});
  EXPECT_FALSE(update::clear_state_if_done(folders()));  // not reached yet
  EXPECT_TRUE(std::filesystem::exists(sandbox.data_dir() / ".update"));
  // The record goes once the running version has reached the target: equal to it, or past it as
  // with 4.5. The expected log text spells out v4.5.2, so it has to change together with
  // APP_VERSION.
  for (std::string target : {std::string(APP_VERSION), std::string("4.5")}) {
    update::save_state(folders(), {{"target", target}, {"tries", 2}, {"dead", true}});
    EXPECT_TRUE(update::clear_state_if_done(folders())) << target;
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / ".update"));
    EXPECT_NE(update_log().find("설치 성공 확인 — 현재 v4.5.2 (대상 " + target + "), 기록 삭제"), std::string::npos);
  }
}

}  // namespace
}  // namespace vellomi::testing
