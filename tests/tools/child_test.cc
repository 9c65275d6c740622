/*
 * Checks how tools are run and how their output becomes text: line decoding, the environment for
 * Python tools, runs with a time limit or a stop request, and the ending of a process tree. Plain
 * results come from /bin/sh, while hanging or pipe-holding runs use a scripted fake yt-dlp
 * installed in a Sandbox. The fake records process ids in a pidfile, and the tests read it after
 * the run to see that none of those processes is still alive.
 */
#include "tools/child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "tool_fixture.h"

namespace vellomi::tools {
namespace {

using testing::Sandbox;

// Turns two digits at a time into one byte, so "c3a9" gives C3 A9; an odd last digit is ignored.
// Cases written this way can hold bytes that aren't valid text.
std::string hex(std::string const& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// The fallback is chosen for the whole line, not for each character: c7d1 reads as 한 in the
// "[download]" case, yet c7d1ff gives three replacement characters, because the last byte fits
// neither encoding. In such a line each byte outside ASCII becomes one U+FFFD (EF BF BD), while
// ASCII stays, as 80410a shows.
TEST(DecodeLine, UnicodeThenCodePage949ThenReplacement) {
  struct Case {
    std::string raw_hex;
    std::string text;
  } cases[] = {
      {"", ""},
      {"ed959ceab5adec96b40a", "한국어\n"},             // UTF-8
      {"c3a9", "é"},                                    // valid UTF-8 wins, though also valid CP949
      {"c7d1b1b9beee0d0a", "한국어\r\n"},               // CP949, terminators kept
      {"8c63", "똠"},                                   // UHC extension, outside EUC-KR
      {"5b646f776e6c6f61645d20c7d1", "[download] 한"},  // ASCII with CP949
      {"c7d1ff", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // 0xFF: neither encoding
      {"c7", "\xEF\xBF\xBD"},                              // cut-off lead byte
      {"c9c1", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // CP949 user-defined rows: refused
      {"fec1", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a2e8", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // unassigned in CP949
      {"80410a", "\xEF\xBF\xBD" "A\n"},                    // lone 0x80
      {"eda080", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // UTF-8 surrogate; also invalid CP949
  };
  for (auto const& c : cases) EXPECT_EQ(decode_line(hex(c.raw_hex)), c.text) << c.raw_hex;
}

TEST(DecodeLine, TextIsAlwaysValid) {
  // Covers all 256 first bytes with 86 second bytes each (0, 3, ... 255), which is 22016 lines.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; b += 3) {
      // Built from a list of characters, so a zero byte stays in the string instead of ending it.
      std::string raw{static_cast<char>(a), static_cast<char>(b), '\n'};
      EXPECT_TRUE(is_valid_utf8(decode_line(raw))) << a << " " << b;
    }
}

TEST(Utf8Env, SetsThePythonVariablesOnce) {
  Sandbox box;
  // Both variables start with the wrong value, so an environment that merely had the right ones
  // appended would hold two entries and fail the counts below.
  box.set_env("PYTHONUTF8", "0");
  box.set_env("PYTHONIOENCODING", "cp949");
  box.set_env("VELLOMI_KEEP_ME", "kept");
  auto env = utf8_env(box.settings().folders().user_bin);
  auto count = [&](std::string const& prefix) {
    return std::count_if(env.begin(), env.end(), [&](auto const& e) { return e.starts_with(prefix); });
  };
  EXPECT_EQ(count("PYTHONUTF8="), 1);
  EXPECT_EQ(count("PYTHONIOENCODING="), 1);
  EXPECT_NE(std::find(env.begin(), env.end(), "PYTHONUTF8=1"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "PYTHONIOENCODING=utf-8"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "VELLOMI_KEEP_ME=kept"), env.end());
}

TEST(RunQuiet, OutputThenErrorTrimmedWithTheChildEnvironment) {
  auto r = run_quiet({"/bin/sh", "-c",
                      "echo '  err first' >&2; printf '\\n out %s %s\\n' \"$PYTHONUTF8\" \"$PYTHONIOENCODING\"; "
                      "printf '\\377\\n'; exit 4"},
                     {});
  EXPECT_EQ(r.end, QuietEnd::exited);
  EXPECT_EQ(r.code, 4);
  // Standard output comes first although the shell wrote the error first. Only the outer ends of
  // the joined text are trimmed: the leading newline and space go, but the indent before "err
  // first" stays. The byte \377 arrives as U+FFFD because the output is decoded.
  EXPECT_EQ(r.output, "out 1 utf-8\n\xEF\xBF\xBD\n  err first");
}

TEST(RunQuiet, MissingProgramIsNotRunAndGivesTheReason) {
  Sandbox box;
  auto r = run_quiet({(box.root() / "yt-dlp").string(), "--version"}, {});
  EXPECT_EQ(r.end, QuietEnd::not_run);
  EXPECT_EQ(r.code, std::nullopt);
  EXPECT_EQ(r.output, "OSError: No such file or directory");
  // An empty argument list is reported in the same way as a missing program, not thrown.
  EXPECT_EQ(run_quiet({}, {}).end, QuietEnd::not_run);
  EXPECT_EQ(run_quiet({}, {}).code, std::nullopt);
}

TEST(RunWithLimit, KeepsTheOutputsApartAndEndsALateGroup) {
  Sandbox box;
  auto pidfile = box.root() / "pids";
  auto hanging = testing::install_fake(box.root() / "bin", "yt-dlp",
                                       "pidfile " + pidfile.string() + "\nchild\nout partial\nhang\n");
  struct Case {
    std::vector<std::string> argv;
    double limit;
    std::optional<int> code;
    std::string out;
    std::string err;
  } const cases[] = {
      {{"/bin/sh", "-c", "printf 'a\\n'; printf 'b' >&2; exit 3"}, 60, 3, "a\n", "b"},
      {{"/bin/sh", "-c", "printf '\\377'"}, 60, 0, "\xFF", ""},  // the bytes as they came
      {{hanging.string(), "-U"}, 1, std::nullopt, "partial\n", ""},
  };
  // The shell cases end long before their 60 seconds. The fake hangs past its limit of 1, so it
  // has no exit code, yet what it printed before that is still returned. Bytes aren't decoded
  // here: \377 stays FF, where run_quiet gives U+FFFD.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.argv.back());
    platform::SpawnOptions options;
    options.argv = c.argv;
    auto run = run_with_limit(options, c.limit);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  auto pids = testing::read_pids(pidfile);
  // Two ids, the fake's and its child's, show that the child had really started. Without this
  // check an empty pidfile would let the loop below pass with nothing tested.
  ASSERT_EQ(pids.size(), 2u);
  for (int pid : pids) EXPECT_FALSE(testing::is_alive(pid)) << pid;

  platform::SpawnOptions missing;
  missing.argv = {(box.root() / "missing").string()};
  // Here a program that can't be started throws, whereas run_quiet reports not_run.
  EXPECT_THROW(run_with_limit(missing, 60), OSError);
}

TEST(RunQuiet, TimeOutEndsTheChildAndItsChildren) {
  Sandbox box;
  auto pidfile = box.root() / "pids";
  // The hanging child keeps the output pipes open, as a stuck ffmpeg would.
  auto tool = testing::install_fake(box.root() / "bin", "yt-dlp",
                                    "pidfile " + pidfile.string() + "\nchild\nout partial\nhang\n");
  // Ending the tool alone would not be enough: a reader waiting for the pipes to close would still
  // be held up by the child.
  auto r = run_quiet({tool.string(), "-U"}, {}, 1);
  EXPECT_EQ(r.end, QuietEnd::timed_out);
  EXPECT_EQ(r.code, std::nullopt);
  EXPECT_TRUE(contains(r.output, "timed out after 1 seconds")) << r.output;
  auto pids = testing::read_pids(pidfile);
  ASSERT_EQ(pids.size(), 2u);
  for (int pid : pids) EXPECT_FALSE(testing::is_alive(pid)) << pid;
}

// A stop request ends a run that would hang for minutes, with its children.
TEST(RunQuiet, AStopRequestEndsTheRunAndItsChildren) {
  namespace fs = std::filesystem;
  Sandbox box;
  auto pidfile = box.root() / "pids";
  auto tool = testing::install_fake(box.root() / "bin", "yt-dlp",
                                    "pidfile " + pidfile.string() + "\nchild\nout partial\nhang\n");
  std::stop_source stop;
  // The request needs its own thread because run_quiet blocks this one. It waits for both ids, so
  // the stop arrives while the tool and its child are running. If they never appear, wait_for
  // gives up after 60 seconds and the stop is still requested, well before the run's 600-second
  // limit.
  std::thread stopper([&] {
    testing::wait_for([&] { return fs::exists(pidfile) && testing::read_pids(pidfile).size() == 2; }, 60);
    stop.request_stop();
  });
  auto r = run_quiet({tool.string(), "--version"}, {}, 600, stop.get_token());
  // The thread uses stop and pidfile by reference, so it must end before they go out of scope.
  stopper.join();
  EXPECT_EQ(r.end, QuietEnd::stopped);
  EXPECT_EQ(r.code, std::nullopt);
  EXPECT_TRUE(contains(r.output, "was ended")) << r.output;
  auto pids = testing::read_pids(pidfile);
  ASSERT_EQ(pids.size(), 2u);
  for (int pid : pids) EXPECT_FALSE(testing::is_alive(pid)) << pid;
}

// A tool that leaves a process of its own holding the pipes (for minutes)
// gives its answer when it ends itself, not at the time limit, and leaves
// nothing running.
TEST(RunQuiet, EndsWithTheChildThoughItsChildHoldsThePipes) {
  Sandbox box;
  auto pidfile = box.root() / "pids";
  auto tool = testing::install_fake(box.root() / "bin", "yt-dlp",
                                    "pidfile " + pidfile.string() + "\nholdpipes 300\nout 2025.01.01\nerr note\nexit 4\n");
  auto r = run_quiet({tool.string(), "--version"}, {}, 30);
  // The exit code is the proof that the limit wasn't what ended the run: the pipes are held for
  // 300 seconds and the limit is 30, and a run that times out has no code.
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.output, "2025.01.01\nnote");
  auto pids = testing::read_pids(pidfile);
  ASSERT_EQ(pids.size(), 2u);
  for (int pid : pids) EXPECT_FALSE(testing::is_alive(pid)) << pid;
}

TEST(KillTree, SilentOnAnEndedOrEmptyProcess) {
  // Never spawned, so there is no process to end.
  platform::ChildProcess none;
  kill_tree(none);
  platform::SpawnOptions o;
  o.argv = {"/bin/true"};
  auto p = platform::ChildProcess::spawn(o);
  EXPECT_EQ(p.wait(), 0);
  // The process has already been waited for, and a second call must be as harmless as the first.
  // The wait after them still gives 0, so the recorded exit code outlasts both the first wait and
  // the kills.
  kill_tree(p);
  kill_tree(p);
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
}  // namespace vellomi::tools
