// The picker's parent side: the second process, the result file, the time
// limit. The scripts here stand for the picker process (the real one needs a
// display and a person; tests/window/gui drives it with xdotool).
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <string>
#include <vector>

#include "core/text.h"
#include "pick_fixture.h"
#include "shell/pick_folder.h"
#include "support/sandbox.h"

namespace vellomi::shell {
namespace {

namespace fs = std::filesystem;

// Runs pick_folder and pick_file against small shell scripts that take the picker's place. A
// script receives the mode, the starting path and the result file as $1, $2 and $3, and answers by
// writing into $3. The tests compare the returned text with what the script wrote, and use
// leftovers() to see that the result file is gone afterwards, whether the choice succeeded or not.
class PickFolder : public testing::PickTest {
 protected:
  void SetUp() override {
    PickTest::SetUp();
    // leftovers() iterates over this folder, and the iterator throws if it is missing; a fatal
    // failure here keeps the test body from running.
    ASSERT_TRUE(fs::is_directory(sandbox_.data_dir()));
  }

  fs::path script(std::string const& name, std::string const& body) {
    auto path = sandbox_.root() / name;
    testing::write_file(path, "#!/bin/sh\n" + body);
    // Without the execute bit the script could not be started as a program.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

TEST_F(PickFolder, ReadsTheTrimmedAnswerAndRemovesTheFile) {
  auto log = sandbox_.root() / "args.txt";
  // The first printf repeats its format for each argument, giving one per line in the log. The
  // second puts spaces and a newline around the answer; those must be trimmed, while the space
  // inside the folder name stays.
  auto program = script("picker", "printf '%s\\n' \"$@\" > '" + log.string() + "'\n" +
                                      "printf '  %s/하위 폴더 \\n' \"$2\" > \"$3\"\n");
  std::string initial = (sandbox_.root() / "저장 폴더").string();
  EXPECT_EQ(pick_folder(data_dir(), initial, {program, 30}), initial + "/하위 폴더");

  auto args = split(testing::read_file(log), "\n");
  // Fatal, because args[2] is read below. The log's final newline may add an empty piece, so more
  // than three is accepted.
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[0], "--pick-folder");
  EXPECT_EQ(args[1], initial);
  EXPECT_EQ(fs::path(args[2]).parent_path(), sandbox_.data_dir());
  EXPECT_TRUE(RE2::FullMatch(fs::path(args[2]).filename().string(), R"(_pick_[0-9a-f]{8}\.txt)")) << args[2];
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PickFolder, FileChoiceAsksForTheFileModeWithTheSameResultFile) {
  auto log = sandbox_.root() / "args.txt";
  auto program = script("picker", "printf '%s\\n' \"$@\" > '" + log.string() + "'\n" +
                                      "printf '%s\\n' \"$2\" > \"$3\"\n");
  // Both path parts contain spaces, and the script echoes $2, so the answer matches only if the
  // path travelled as one argument.
  std::string initial = (sandbox_.root() / "쿠키 모음" / "내 쿠키.txt").string();
  EXPECT_EQ(pick_file(data_dir(), initial, {program, 30}), initial);

  auto args = split(testing::read_file(log), "\n");
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[0], "--pick-file");
  EXPECT_EQ(args[1], initial);
  EXPECT_TRUE(RE2::FullMatch(fs::path(args[2]).filename().string(), R"(_pick_[0-9a-f]{8}\.txt)")) << args[2];
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PickFolder, TwoChoicesAtOnceKeepTheirOwnAnswers) {
  auto marks = sandbox_.root() / "marks";
  // The scripts touch a file named after their process id in here, so the folder has to exist
  // before either starts.
  fs::create_directories(marks);
  // Each picker waits (bounded) until the other has started, so both run at once.
  auto program = script("picker", "touch '" + marks.string() + "'/$$\n" +
                                      "i=0; while [ $(ls '" + marks.string() + "' | wc -l) -lt 2 ] && [ $i -lt 300 ]; "
                                      "do sleep 0.1; i=$((i+1)); done\n"
                                      "printf '%s' \"$2\" > \"$3\"\n");
  // The async policy forces real threads; a deferred call would not start until get(), leaving the
  // first picker waiting alone. That wait is 300 rounds of 0.1 s, about 30 s, which fits inside
  // the 60 s limit.
  auto first = std::async(std::launch::async, [&] { return pick_folder(data_dir(), "/첫째", {program, 60}); });
  auto second = std::async(std::launch::async, [&] { return pick_folder(data_dir(), "/둘째", {program, 60}); });
  EXPECT_EQ(first.get(), "/첫째");
  EXPECT_EQ(second.get(), "/둘째");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PickFolder, TimeLimitKillsThePickerAndGivesNothing) {
  auto pid_file = sandbox_.root() / "pid";
  // exec turns the shell into sleep under the same process id, so the recorded id is that of the
  // process to be killed. The half-written answer must be dropped, not returned.
  auto program = script("picker", "echo $$ > '" + pid_file.string() + "'\nprintf '/반쯤' > \"$3\"\nexec sleep 600\n");
  EXPECT_EQ(pick_folder(data_dir(), "/x", {program, 1.0}), "");
  EXPECT_TRUE(leftovers().empty());
  int pid = std::stoi(testing::read_file(pid_file));
  // Signal 0 delivers nothing and only tests whether the process exists. A killed child that
  // nobody has waited for still exists, so this also requires that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "picker " << pid << " still alive";
}

TEST_F(PickFolder, NoAnswerOrNoProgramGivesNothing) {
  auto silent = script("silent", "exit 3\n");
  auto empty = script("empty", ": > \"$3\"\n");
  // Three ways to get no answer: exiting with 3 without writing, leaving an empty file, and a
  // program that cannot be started. The caller sees the same empty string for each.
  for (auto const& program : {silent, empty, sandbox_.root() / "missing-program"}) {
    EXPECT_EQ(pick_folder(data_dir(), "/x", {program, 30}), "") << program;
    EXPECT_TRUE(leftovers().empty()) << program;
  }
}

}  // namespace
}  // namespace vellomi::shell
