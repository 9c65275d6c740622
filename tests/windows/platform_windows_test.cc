// The Windows backends as the engine uses them: children started with
// CreateProcessW and their lines, the tree that the job object ends, the
// named mutex, DPAPI, the file calls and the code page 949 decoding. The
// cross-built fake tool stands in for yt-dlp.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/file_conventions.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "support/sandbox.h"
#include "tools/child.h"

namespace vellomi::platform {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// The fake tool copied into the sandbox as yt-dlp.exe, with its script.
fs::path install_fake(Sandbox const& box, std::string const& script) {
  fs::path bin = box.root() / "bin";
  fs::create_directories(bin);
  fs::path exe = bin / "yt-dlp.exe";
  fs::copy_file(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool.exe", exe, fs::copy_options::overwrite_existing);
  testing::write_file(bin / "yt-dlp.exe.script", script);
  return exe;
}

bool process_alive(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
}

std::vector<DWORD> read_pids(fs::path const& file) {
  std::vector<DWORD> out;
  std::ifstream in(file);
  for (unsigned long pid; in >> pid;) out.push_back(static_cast<DWORD>(pid));
  return out;
}

TEST(WindowsChild, LinesInCodePage949DecodeToKorean) {
  Sandbox box;
  // "한국어" and "ERROR: 파일" as a Korean Windows program writes them.
  auto exe = install_fake(box, "outraw c7d1 b1b9 beee 0d0a\noutraw 4552524f523a20c6c4c0cf0a\n");
  SpawnOptions o;
  o.argv = {path_to_utf8(exe)};
  o.merge_err = true;
  auto child = ChildProcess::spawn(o);
  std::vector<std::string> lines;
  for (std::string raw; child.read_line(raw);) lines.push_back(tools::decode_line(raw));
  child.wait();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "한국어\r\n");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: 파일\n"), lines.end());
}

TEST(WindowsChild, ArgumentsArriveExactlyWhateverTheyHold) {
  Sandbox box;
  fs::path args = box.root() / "args.txt";
  auto exe = install_fake(box, "args " + path_to_utf8(args) + "\nout done\n");
  std::vector<std::string> const given = {
      "plain", "two words", "", "quote \" inside", "trailing backslash\\", "\\\\server\\share\\",
      "\"quoted\"", "한글 제목 - 영상", "a\tb", "--title=\"x\" y\\\"z", "%PATH%", "^&|<>",
  };
  SpawnOptions o;
  o.argv = {path_to_utf8(exe)};
  o.argv.insert(o.argv.end(), given.begin(), given.end());
  auto child = ChildProcess::spawn(o);
  EXPECT_EQ(child.read_all_stdout(), "done\n");
  EXPECT_EQ(child.wait(), 0);
  std::string expected;
  for (auto const& a : given) expected += a + "\n";
  expected += "--end--\n";
  EXPECT_EQ(testing::read_file(args), expected);
}

TEST(WindowsChild, EnvironmentIsPassedAsUnicode) {
  Sandbox box;
  auto exe = install_fake(box, "out {env:VELLOMI_NAME}|{env:PYTHONUTF8}\n");
  SpawnOptions o;
  o.argv = {path_to_utf8(exe)};
  o.env = tools::utf8_env(box.settings().folders().user_bin);
  o.env->push_back("VELLOMI_NAME=영상");
  auto child = ChildProcess::spawn(o);
  // The fake tool reads its variables in the ANSI code page; compare in UTF-16.
  std::string out = child.read_all_stdout();
  child.wait();
  EXPECT_NE(out.find("|1"), std::string::npos) << out;
  EXPECT_FALSE(out.starts_with("|")) << out;
}

TEST(WindowsChild, MissingProgramIsAnOSError) {
  SpawnOptions o;
  o.argv = {"vellomi-no-such-program-anywhere"};
  EXPECT_THROW(ChildProcess::spawn(o), OSError);
}

TEST(WindowsChild, KillTreeEndsTheChildAndItsChild) {
  Sandbox box;
  fs::path pids = box.root() / "pids.txt";
  auto exe = install_fake(box, "pidfile " + path_to_utf8(pids) + "\nchild\nout started\nhang\n");
  SpawnOptions o;
  o.argv = {path_to_utf8(exe)};
  auto child = ChildProcess::spawn(o);
  std::string line;
  ASSERT_TRUE(child.read_line(line));
  EXPECT_EQ(line, "started\n");
  auto both = read_pids(pids);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(process_alive(both[0]));
  EXPECT_TRUE(process_alive(both[1]));
  child.kill_tree();
  EXPECT_TRUE(child.try_wait().has_value());
  EXPECT_FALSE(process_alive(both[0]));
  EXPECT_FALSE(process_alive(both[1]));
  // The grandchild held the pipe; with the tree gone the output ends.
  EXPECT_FALSE(child.read_line(line));
}

TEST(WindowsChild, DestroyingTheObjectEndsTheTree) {
  Sandbox box;
  fs::path pids = box.root() / "pids.txt";
  auto exe = install_fake(box, "pidfile " + path_to_utf8(pids) + "\nchild\nout started\nhang\n");
  std::vector<DWORD> both;
  {
    SpawnOptions o;
    o.argv = {path_to_utf8(exe)};
    auto child = ChildProcess::spawn(o);
    std::string line;
    ASSERT_TRUE(child.read_line(line));
    both = read_pids(pids);
  }
  ASSERT_EQ(both.size(), 2u);
  EXPECT_FALSE(process_alive(both[0]));
  EXPECT_FALSE(process_alive(both[1]));
}

// yt-dlp.exe ends while a process of its own still holds the output pipe
// (for minutes): every reading method ends with the child itself, after
// every byte it wrote, the last line (without a line end) written just
// before it exits; wait_and_end_tree then ends the grandchild.
TEST(WindowsChild, OutputEndsWithTheChildThoughAGrandchildHoldsThePipe) {
  constexpr int LINES = 20000;
  std::string expected;
  for (int i = 1; i <= LINES; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "last";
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
    fs::path pids = box.root() / "pids.txt";
    // "last" as raw bytes: an "out" action would add a line end.
    auto exe = install_fake(box, "pidfile " + path_to_utf8(pids) + "\nholdpipes 300\nerr started\nlines " +
                                     std::to_string(LINES) + " line\noutraw 6c617374\n");
    SpawnOptions o;
    o.argv = {path_to_utf8(exe)};
    auto child = ChildProcess::spawn(o);
    std::atomic<bool> done = false;
    std::string got;
    std::thread reader([&] {
      got = c.read(child);
      done = true;
    });
    bool ended = testing::wait_for([&] { return done.load(); }, 30);
    if (!ended) child.kill_tree();  // frees the reader, so the test reports instead of hanging
    reader.join();
    ASSERT_TRUE(ended) << "the output did not end with the child";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the output differs from what the child wrote";
    auto both = read_pids(pids);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(process_alive(both[1])) << "the grandchild outlives the child until the tree is ended";
    EXPECT_EQ(child.wait_and_end_tree(), 0) << "the child's own exit code";
    EXPECT_FALSE(process_alive(both[0]));
    EXPECT_FALSE(process_alive(both[1]));
  }
}

TEST(WindowsChild, TimeLimitOfCommunicate) {
  Sandbox box;
  auto exe = install_fake(box, "out first\nerr second\nhang\n");
  SpawnOptions o;
  o.argv = {path_to_utf8(exe)};
  auto child = ChildProcess::spawn(o);
  auto got = child.communicate(1.0);
  EXPECT_FALSE(got.complete);
  EXPECT_EQ(got.out, "first\n");
  EXPECT_EQ(got.err, "second\n");
  child.kill_tree();
  EXPECT_TRUE(child.try_wait().has_value());
}

TEST(WindowsMutex, SecondHolderIsRefusedUntilTheFirstIsGone) {
  std::string const name = "vellomi_test_" + random_hex(8);
  // The mutex needs no folder: the one given is never made.
  std::filesystem::path const unused = "C:\\no-such-folder-" + random_hex(8);
  auto first = InstanceLock::try_acquire(unused, name);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(InstanceLock::try_acquire(unused, name).has_value());
  first.reset();
  EXPECT_TRUE(InstanceLock::try_acquire(unused, name).has_value());
  EXPECT_FALSE(std::filesystem::exists(unused));
}

TEST(WindowsSecrets, DpapiFormNeverHoldsThePlainKey) {
  Sandbox box;
  std::string const key = "AIzaDpapiTestKey-한글";
  std::string stored = protect_secret(key, box.root() / "unused");
  EXPECT_EQ(stored.rfind("dpapi:", 0), 0u) << stored;
  EXPECT_EQ(stored.find("AIza"), std::string::npos);
  EXPECT_TRUE(is_protected_secret(stored));
  EXPECT_EQ(unprotect_secret(stored, box.root() / "unused"), key);
  EXPECT_EQ(unprotect_secret("dpapi:AAAA", box.root() / "unused"), std::nullopt);
  EXPECT_EQ(unprotect_secret("aesgcm:AAAA", box.root() / "unused"), std::nullopt);
  EXPECT_FALSE(is_protected_secret(key));
}

TEST(WindowsFiles, ReplaceOverAnExistingFileAndBinaryBytes) {
  Sandbox box;
  fs::path target = box.root() / path_from_utf8("설정.json");
  fs::path fresh = box.root() / path_from_utf8("설정.json.tmp");
  write_new_file_durably(target, "old\n");
  write_new_file_durably(fresh, "new\nline\n");
  EXPECT_THROW(write_new_file_durably(fresh, "again"), OSError);
  replace_file(fresh, target);
  EXPECT_FALSE(fs::exists(fresh));
  // Written as bytes: no LF became CR LF.
  EXPECT_EQ(testing::read_file(target), "new\nline\n");
  auto stamp = file_stamp(target);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size, 9u);
  EXPECT_TRUE(creation_time(target).has_value());
  std::FILE* f = open_c_file(target, "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  auto folder = make_private_folder(box.root(), "폴더-");
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(WindowsConventions, LineEndsKeysAndProgramNames) {
  EXPECT_EQ(text_line_end(), "\r\n");
  EXPECT_EQ(same_file_key("C:/Users/Me/영상.MP4"), same_file_key("c:\\users\\me\\영상.mp4"));
  EXPECT_NE(same_file_key("C:\\a\\b.mp4"), same_file_key("C:\\a\\c.mp4"));
  EXPECT_EQ(path_list_separator(), ';');
  EXPECT_EQ(program_file_name("yt-dlp"), "yt-dlp.exe");
}

TEST(WindowsCodepage, Cp949IsStrict) {
  EXPECT_EQ(cp949_to_utf8("\xC7\xD1\xB1\xB9\xBE\xEE"), "한국어");
  EXPECT_EQ(cp949_to_utf8("\x8C\x63"), "똠");  // the extended rows of code page 949
  EXPECT_EQ(cp949_to_utf8("\xC7"), std::nullopt);
  EXPECT_EQ(cp949_to_utf8("\xC7\xD1\xFF"), std::nullopt);
  // What code page 949 leaves open: Windows maps some of it, the engine refuses all.
  for (char const* raw : {"\x80\x41", "\xC9\xC1", "\xFE\xC1", "\xA2\xE8", "\xFF"})
    EXPECT_EQ(cp949_to_utf8(raw), std::nullopt) << raw;
}

TEST(WindowsCodepage, DecodeLineAsForEveryChild) {
  EXPECT_EQ(tools::decode_line("\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4\n"), "한국어\n");
  EXPECT_EQ(tools::decode_line("\xc3\xa9"), "é");  // valid UTF-8 wins
  EXPECT_EQ(tools::decode_line("[download] \xc7\xd1"), "[download] 한");
  EXPECT_EQ(tools::decode_line("\xc9\xc1"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(tools::decode_line("\x80" "A\n"), "\xEF\xBF\xBD" "A\n");
}

}  // namespace
}  // namespace vellomi::platform
