#include "platform/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/errors.h"
#include "platform/line_buffer.h"
#include "tool_fixture.h"

namespace vellomi::platform {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

std::string hex_of(std::string const& bytes) {
  std::string out;
  for (unsigned char ch : bytes) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", ch);
    out += b;
  }
  return out;
}

SpawnOptions sh(std::string const& script) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  return o;
}

TEST(ChildProcess, StartFailuresCarryTheSystemText) {
  Sandbox box;
  testing::write_file(box.root() / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{(box.root() / "missing").string()}, "No such file or directory"},
      {{"vellomi-no-such-program-anywhere"}, "No such file or directory"},
      {{(box.root() / "not-executable").string()}, "Permission denied"},
  };
  for (auto const& c : cases) {
    SpawnOptions o;
    o.argv = c.argv;
    try {
      ChildProcess::spawn(o);
      ADD_FAILURE() << c.argv[0] << " started";
    } catch (OSError const& e) {
      EXPECT_EQ(e.what(), c.message) << c.argv[0];
    }
  }
}

TEST(ChildProcess, ExitCodesAndSignals) {
  struct Case {
    std::string script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + 9}, {"kill -15 $$", 128 + 15}};
  for (auto const& c : cases) {
    auto p = ChildProcess::spawn(sh(c.script));
    EXPECT_EQ(p.wait(), c.code) << c.script;
    EXPECT_EQ(p.try_wait(), c.code) << "the code is kept after reaping";
  }
}

TEST(ChildProcess, ReadsLinesWithMergedErrorAndKeepsTheLastPartialLine) {
  auto o = sh("printf 'one\\n'; printf 'two\\n' >&2; printf 'three\\r\\nfour'");
  o.merge_err = true;
  auto p = ChildProcess::spawn(o);
  std::vector<std::string> lines;
  std::string line;
  while (p.read_line(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "three\r\n", "four"}));
  EXPECT_EQ(p.wait(), 0);
}

// A line of any length holds at most the limit in memory: its head is read,
// the rest dropped, and the next line comes whole.
TEST(ChildProcess, AnOverlongLineIsCutToTheLimit) {
  auto p = ChildProcess::spawn(sh("head -c 3000000 /dev/zero | tr '\\0' x; printf '\\nnext\\n'; "
                                  "head -c 2000000 /dev/zero | tr '\\0' y"));
  std::vector<std::string> lines;
  std::string line;
  while (p.read_line(line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(LINE_LIMIT, 'x') + "\n");
  EXPECT_EQ(lines[1], "next\n");
  EXPECT_EQ(lines[2], std::string(LINE_LIMIT, 'y'));
  EXPECT_EQ(p.wait(), 0);
}

TEST(ChildProcess, BothPipesFullDoNotDeadlock) {
  // 1 MiB on each pipe, far beyond the pipe buffer, written alternately.
  auto p = ChildProcess::spawn(
      sh("i=0; while [ $i -lt 16 ]; do head -c 65536 /dev/zero | tr '\\0' o; "
         "head -c 65536 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done"));
  auto c = p.communicate(120);
  ASSERT_TRUE(c.complete);
  EXPECT_EQ(c.out, std::string(1 << 20, 'o'));
  EXPECT_EQ(c.err, std::string(1 << 20, 'e'));
  EXPECT_EQ(p.wait(), 0);

  auto q = ChildProcess::spawn(sh("head -c 300000 /dev/zero >&2; echo done"));
  EXPECT_EQ(q.read_all_stdout(), "done\n");
  EXPECT_EQ(q.read_all_stderr().size(), 300000u);
}

TEST(ChildProcess, EnvironmentWorkingFolderAndNullStreams) {
  Sandbox box;
  auto o = sh("echo \"$ONLY_THIS\" \"${HOME:-unset}\"; pwd; cat; echo gone >&2");
  o.env = std::vector<std::string>{"ONLY_THIS=yes"};
  o.cwd = box.root();
  o.stdin_null = true;
  o.err = SpawnOptions::Out::Null;
  auto p = ChildProcess::spawn(o);
  auto c = p.communicate(60);
  EXPECT_EQ(c.out, "yes unset\n" + fs::canonical(box.root()).string() + "\n");
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(p.wait(), 0);
}

TEST(ChildProcess, WaitForReturnsNothingWhileRunning) {
  auto p = ChildProcess::spawn(sh("exec sleep 1000"));
  EXPECT_EQ(p.wait_for(0.05), std::nullopt);
  EXPECT_EQ(p.try_wait(), std::nullopt);
  p.kill();
  EXPECT_EQ(p.wait(), 128 + 9);
}

// A shell that starts children of its own, the way yt-dlp starts ffmpeg.
TEST(ChildProcess, KillTreeLeavesNoDescendant) {
  Sandbox box;
  auto pids = box.root() / "pids";
  auto o = sh("sleep 1000 & echo $! >> '" + pids.string() + "'; (sleep 1000 & echo $! >> '" +
              pids.string() + "'; wait) & echo ready; wait");
  auto p = ChildProcess::spawn(o);
  std::string line;
  ASSERT_TRUE(p.read_line(line));
  ASSERT_TRUE(testing::wait_for([&] { return testing::read_pids(pids).size() == 2; }));
  auto children = testing::read_pids(pids);
  for (int pid : children) EXPECT_TRUE(testing::is_alive(pid));

  p.kill_tree();
  EXPECT_FALSE(testing::is_alive(p.pid()));
  for (int pid : children) EXPECT_FALSE(testing::is_alive(pid)) << pid;
  EXPECT_EQ(p.try_wait(), 128 + 15);
  EXPECT_FALSE(p.read_line(line)) << "no writer of the pipe is left";
}

// The fake tool ignores TERM, so only the escalation to KILL ends it; its
// child shares the group, like the ffmpeg a real yt-dlp runs.
TEST(ChildProcess, KillTreeFromAnotherThreadWhileReadingAndTwice) {
  Sandbox box;
  auto pidfile = box.root() / "pids";
  auto tool = testing::install_fake(box.root() / "bin", "yt-dlp",
                                    "ignoreterm\npidfile " + pidfile.string() + "\nchild\nout started\nhang\n");
  SpawnOptions o;
  o.argv = {tool.string()};
  o.merge_err = true;
  auto p = ChildProcess::spawn(o);
  std::string line;
  ASSERT_TRUE(p.read_line(line));
  EXPECT_EQ(line, "started\n");
  auto pids = testing::read_pids(pidfile);
  ASSERT_EQ(pids.size(), 2u);

  std::atomic<bool> reader_done = false;
  std::thread reader([&] {
    std::string more;
    while (p.read_line(more)) {
    }
    reader_done = true;
  });
  std::thread cancel([&] { p.kill_tree(); });
  std::thread shutdown([&] { p.kill_tree(); });
  cancel.join();
  shutdown.join();
  reader.join();
  EXPECT_TRUE(reader_done);
  for (int pid : pids) EXPECT_FALSE(testing::is_alive(pid)) << pid;
  EXPECT_EQ(p.wait(), 128 + 9);
  p.kill_tree();  // after the end: nothing to do, nothing harmful
}

TEST(ChildProcess, DestructorEndsTheTree) {
  Sandbox box;
  auto pidfile = box.root() / "pids";
  auto tool = testing::install_fake(box.root() / "bin", "ffmpeg",
                                    "pidfile " + pidfile.string() + "\nchild\nout started\nhang\n");
  std::vector<int> pids;
  {
    SpawnOptions o;
    o.argv = {tool.string()};
    auto p = ChildProcess::spawn(o);
    std::string line;
    ASSERT_TRUE(p.read_line(line));
    pids = testing::read_pids(pidfile);
    ChildProcess moved = std::move(p);
    EXPECT_EQ(p.pid(), -1);
  }
  ASSERT_EQ(pids.size(), 2u);
  for (int pid : pids) EXPECT_FALSE(testing::is_alive(pid)) << pid;
}

// yt-dlp ends while a descendant of its own still holds the output pipe
// (the fake's grandchild keeps it open for minutes): every reading method
// ends with yt-dlp itself, after every byte it wrote, and then
// wait_and_end_tree ends the grandchild. The lines fill the pipe many times
// over, so the last of them are written just before the fake exits.
TEST(ChildProcess, OutputEndsWithTheChildThoughAGrandchildHoldsThePipe) {
  constexpr int LINES = 20000;
  std::string expected;
  for (int i = 1; i <= LINES; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "last without end";

  struct Case {
    char const* method;
    std::function<std::string(ChildProcess&)> read;
  } const cases[] = {
      {"read_line",
       [](ChildProcess& p) {
         std::string all, line;
         while (p.read_line(line)) all += line;
         return all;
       }},
      {"read_all_stdout", [](ChildProcess& p) { return p.read_all_stdout(); }},
      {"communicate", [](ChildProcess& p) { return p.communicate().out; }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.method);
    Sandbox box;
    auto pidfile = box.root() / "pids";
    // The last line goes out raw: an "out" action would add a line end.
    auto tool = testing::install_fake(box.root() / "bin", "yt-dlp",
                                      "pidfile " + pidfile.string() + "\nholdpipes 300\nerr started\nlines " +
                                          std::to_string(LINES) + " line\noutraw " + hex_of("last without end") +
                                          "\n");
    SpawnOptions o;
    o.argv = {tool.string()};
    auto p = ChildProcess::spawn(o);

    std::atomic<bool> done = false;
    std::string got;
    std::thread reader([&] {
      got = c.read(p);
      done = true;
    });
    bool ended = testing::wait_for([&] { return done.load(); }, 30);
    if (!ended) p.kill_tree();  // frees the reader, so the test reports instead of hanging
    reader.join();
    ASSERT_TRUE(ended) << "the output did not end with the child";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the output differs from what the child wrote";

    auto pids = testing::read_pids(pidfile);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(testing::is_alive(pids[1])) << "the grandchild outlives the child until the tree is ended";
    EXPECT_EQ(p.wait_and_end_tree(), 0) << "the child's own exit code";
    for (int pid : pids) EXPECT_FALSE(testing::is_alive(pid)) << pid;
    std::string line;
    EXPECT_FALSE(p.read_line(line));
  }
}

// A child that is still running when the limit comes: nullopt, and the tree
// is ended all the same.
TEST(ChildProcess, WaitAndEndTreeWithALimitEndsARunningTree) {
  Sandbox box;
  auto pidfile = box.root() / "pids";
  auto tool = testing::install_fake(box.root() / "bin", "ffmpeg",
                                    "pidfile " + pidfile.string() + "\nchild\nout started\nhang\n");
  SpawnOptions o;
  o.argv = {tool.string()};
  auto p = ChildProcess::spawn(o);
  std::string line;
  ASSERT_TRUE(p.read_line(line));
  EXPECT_EQ(p.wait_and_end_tree(0.05), std::nullopt);
  auto pids = testing::read_pids(pidfile);
  ASSERT_EQ(pids.size(), 2u);
  for (int pid : pids) EXPECT_FALSE(testing::is_alive(pid)) << pid;
  EXPECT_EQ(p.try_wait(), 128 + 15);
}

TEST(ChildProcess, InheritsNoStrayDescriptors) {
  Sandbox box;
  auto file = box.root() / "held";
  testing::write_file(file, "x");
  int fd = ::open(file.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  auto p = ChildProcess::spawn(sh("ls -l /proc/$$/fd"));
  auto c = p.communicate(60);
  ::close(fd);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_NE(c.out.find("pipe:"), std::string::npos) << "the shell's own descriptors are listed";
  EXPECT_EQ(c.out.find(file.string()), std::string::npos) << c.out;
}

}  // namespace
}  // namespace vellomi::platform

namespace vellomi::platform {
namespace {

namespace fs = std::filesystem;

// Guard processes are shells started by this test program.
std::vector<int> guards_of_this_program() {
  std::vector<int> out;
  for (int pid : testing::live_children(::getpid()))
    if (testing::process_name(pid) == "sh") out.push_back(pid);
  return out;
}

// The holder program with the fake tool under it: the fake writes its id
// and that of a child of its own to the pidfile, then hangs.
struct Holder {
  ChildProcess proc;
  int child = -1;
};

Holder start_holder(testing::Sandbox& box, fs::path const& pidfile, bool release = false) {
  auto fake = testing::install_fake(box.root() / "bin", "ffmpeg",
                                    "pidfile " + pidfile.string() + "\nchild\nhang\n");
  SpawnOptions o;
  o.argv = {(fs::path(VELLOMI_BIN_DIR) / "tree_holder").string()};
  if (release) o.argv.push_back("--release");
  o.argv.push_back(fake.string());
  o.stdin_null = true;
  Holder h{ChildProcess::spawn(o)};
  std::string line;
  EXPECT_TRUE(h.proc.read_line(line));
  h.child = std::atoi(line.c_str());
  return h;
}

TEST(ChildProcess, TreeEndsWhenTheProgramThatStartedItIsKilled) {
  testing::Sandbox box;
  fs::path pidfile = box.root() / "pids";
  auto holder = start_holder(box, pidfile);
  ASSERT_GT(holder.child, 0);
  ASSERT_TRUE(testing::wait_for([&] { return testing::read_pids(pidfile).size() == 2; }, 30));
  auto pids = testing::read_pids(pidfile);
  for (int pid : pids) EXPECT_TRUE(testing::is_alive(pid));
  ::kill(holder.proc.pid(), SIGKILL);
  holder.proc.wait();
  for (int pid : pids)
    EXPECT_TRUE(testing::wait_for([&] { return !testing::is_alive(pid); }, 30)) << pid;
}

TEST(ChildProcess, GuardOfATreeThatEndedKillsNothingLater) {
  testing::Sandbox box;
  // A tree that ends by itself; its group id is then free for others.
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "exit 0"};
  auto quick = ChildProcess::spawn(o);
  EXPECT_EQ(quick.wait(), 0);
  // No guard process is left waiting for it.
  EXPECT_TRUE(testing::wait_for([&] { return guards_of_this_program().empty(); }, 30));
}

TEST(ChildProcess, NoGuardWhenTheTreeMayOutliveTheProgram) {
  testing::Sandbox box;
  fs::path pidfile = box.root() / "pids";
  testing::install_fake(box.root() / "bin", "tool", "pidfile " + pidfile.string() + "\nhang\n");
  SpawnOptions o;
  o.argv = {(box.root() / "bin" / "tool").string()};
  o.end_with_parent = false;
  auto p = ChildProcess::spawn(o);
  ASSERT_TRUE(testing::wait_for([&] { return testing::read_pids(pidfile).size() == 1; }, 30));
  EXPECT_TRUE(guards_of_this_program().empty());
  p.kill_tree();
}

}  // namespace
}  // namespace vellomi::platform
