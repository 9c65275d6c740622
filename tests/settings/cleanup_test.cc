/*
 * Checks the cleanup of leftovers: partial output files, folders that the yt-dlp engine unpacks
 * into the temporary folders, and single files that resist deletion. The tests build real folders
 * inside a sandbox, sweep, and compare both the returned count and what is left on disk. For
 * folders and files in use they start child processes, and wait for a "ready" line before they
 * sweep or delete, because the hold must be in place by then. The two numbers given to
 * sweep_ytdlp_temp are ages; zeros let folders made a moment ago qualify.
 */
#include "settings/cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/utf8_path.h"
#include "platform/in_use.h"
#include "platform/process.h"
#include "settings_sandbox.h"

extern char** environ;

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

using platform::ChildProcess;
using platform::SpawnOptions;
using testing::SettingsSandbox;
using testing::write_file;

// A running process that holds `file` open on descriptor 3 until killed.
ChildProcess hold_open(fs::path const& file) {
  // The shell opens descriptor 3 and then replaces itself with sleep, which inherits it, so the
  // process that holds the file is the one spawned here. The path is passed as $1 and not pasted
  // into the script, so it needs no quoting. Reading "ready" makes sure the file is open before
  // the caller goes on.
  SpawnOptions o;
  o.argv = {"bash", "-c", "exec 3<\"$1\"; echo ready; exec sleep 600", "bash", file.string()};
  o.err = SpawnOptions::Out::Null;
  o.stdin_null = true;
  auto child = ChildProcess::spawn(o);
  std::string line;
  EXPECT_TRUE(child.read_line(line));
  EXPECT_EQ(line, "ready\n");
  return child;
}

// A running process that has `library` mapped (loaded), with no descriptor open on it.
ChildProcess load_library(fs::path const& library) {
  // The dynamic loader maps a library named in LD_PRELOAD at program start and closes its
  // descriptor. As exec keeps the environment, sleep maps it again after replacing the shell. The
  // current environment is copied first, so that the variable is an addition to it.
  SpawnOptions o;
  o.argv = {"bash", "-c", "echo ready; exec sleep 600"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("LD_PRELOAD=" + library.string());
  o.env = env;
  o.err = SpawnOptions::Out::Null;
  o.stdin_null = true;
  auto child = ChildProcess::spawn(o);
  std::string line;
  EXPECT_TRUE(child.read_line(line));
  return child;
}

// What the standalone engine unpacks: its runtime and a marker of its own.
fs::path make_engine(fs::path const& base, std::string const& name, bool ejs_marker = true) {
  // The engine can be recognised in two ways: by the yt_dlp_ejs folder, or by a licence text that
  // names yt-dlp. The 1000 filler characters put that name well past the start of the file, so
  // reading a short head would miss it.
  fs::path dir = base / name;
  fs::create_directories(dir / "lib-dynload");
  if (ejs_marker)
    fs::create_directories(dir / "yt_dlp_ejs");
  else
    write_file(dir / "THIRD_PARTY_LICENSES.txt", std::string(1000, 'x') + "\nyt-dlp is released into the public domain\n");
  // Must be a real shared library, because load_library has the dynamic loader map this copy; a
  // text file would be rejected.
  fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", dir / "libpython3.11.so.1.0");
  write_file(dir / "base_library.zip", std::string(2048, 'z'));
  write_file(dir / "lib-dynload" / "_ssl.so", "elf");
  return dir;
}

// Splits the size over two levels, 250000 + 250000 for 500000, so a size test that skipped
// subfolders would see half. Subtracting keeps the total exact for odd sizes.
fs::path make_fragment(fs::path const& base, std::string const& name, std::size_t bytes) {
  fs::path dir = base / name;
  write_file(dir / "part.bin", std::string(bytes / 2, 'f'));
  write_file(dir / "sub" / "part2.bin", std::string(bytes - bytes / 2, 'g'));
  return dir;
}

bool any_tomb(fs::path const& base) {
  for (auto const& e : fs::directory_iterator(base))
    if (e.path().string().ends_with(MEI_TOMB)) return true;
  return false;
}

TEST(SweepTmp, DeletesOnlyTopLevelTemporaryFiles) {
  SettingsSandbox sb;
  fs::path out = sb.root() / "out";
  write_file(out / "video.mp4.3f2a.vellomi-tmp", "partial remux");
  write_file(out / "자막.vellomi-tmp", "x");
  write_file(out / "sub" / "deep.vellomi-tmp", "kept");
  write_file(out / "video.mp4", "kept");
  write_file(out / "name.vellomi-tmp.txt", "kept");
  fs::create_directories(out / "folder.vellomi-tmp");
  // Just the two plain files at the top level count. A deeper file, a folder with the suffix and a
  // name with the suffix in the middle stay, and a missing folder gives 0 without an error.
  EXPECT_EQ(sweep_tmp(out), 2);
  EXPECT_FALSE(fs::exists(out / "video.mp4.3f2a.vellomi-tmp"));
  EXPECT_FALSE(fs::exists(out / "자막.vellomi-tmp"));
  for (auto const* kept : {"sub/deep.vellomi-tmp", "video.mp4", "name.vellomi-tmp.txt", "folder.vellomi-tmp"})
    EXPECT_TRUE(fs::exists(out / kept)) << kept;
  EXPECT_EQ(sweep_tmp(sb.root() / "missing"), 0);
}

TEST(TempBases, OrderUnsetEmptyAndRepeats) {
  struct Case {
    std::optional<std::string> tmpdir, tmp, temp;
    std::vector<std::string> expected;
  };
  // "/a/" repeats "/a" despite its slash, empty is treated like unset, and /tmp is used when no
  // variable gives a folder.
  Case const cases[] = {
      {"/a", "/b", "/c", {"/a", "/b", "/c"}},
      {"/a", "/a/", "/b", {"/a", "/b"}},
      {std::nullopt, "", "/c", {"/c"}},
      {"", "/b", "/b", {"/b"}},
      {std::nullopt, std::nullopt, std::nullopt, {"/tmp"}},
  };
  for (auto const& c : cases) {
    SettingsSandbox sb;
    sb.set_env("TMPDIR", c.tmpdir);
    sb.set_env("TMP", c.tmp);
    sb.set_env("TEMP", c.temp);
    std::vector<std::string> got;
    for (auto const& p : temp_bases()) got.push_back(path_to_utf8(p));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(SweepYtdlpTemp, IdleEngineFoldersAreRemoved) {
  SettingsSandbox sb;
  make_engine(sb.tmp(), "_MEI123456");
  make_engine(sb.tmp(), "_MEI777777", /*ejs_marker=*/false);
  EXPECT_TRUE(mei_is_engine(sb.tmp() / "_MEI777777"));
  // Both engines go although they are far younger than 600 seconds, so that second age does not
  // apply to recognised engines.
  EXPECT_EQ(sweep_ytdlp_temp(0, 600), 2);
  EXPECT_FALSE(fs::exists(sb.tmp() / "_MEI123456"));
  EXPECT_FALSE(fs::exists(sb.tmp() / "_MEI777777"));
  EXPECT_FALSE(any_tomb(sb.tmp()));
}

TEST(SweepYtdlpTemp, FolderInUseIsLeftAloneAlthoughRenameWouldWork) {
  SettingsSandbox sb;
  fs::path open_dir = make_engine(sb.tmp(), "_MEIopen01");
  fs::path mapped_dir = make_engine(sb.tmp(), "_MEImap001");
  auto holder = hold_open(open_dir / "lib-dynload" / "_ssl.so");
  auto loader = load_library(mapped_dir / "libpython3.11.so.1.0");
  EXPECT_TRUE(platform::folder_in_use(open_dir));
  EXPECT_TRUE(platform::folder_in_use(mapped_dir));

  // Both ages are 0, so being in use is the one thing that protects these folders: one through an
  // open descriptor, the other through a mapping alone.
  EXPECT_EQ(sweep_ytdlp_temp(0, 0), 0);
  EXPECT_TRUE(fs::exists(open_dir / "base_library.zip"));
  EXPECT_TRUE(fs::exists(mapped_dir / "base_library.zip"));
  EXPECT_FALSE(any_tomb(sb.tmp()));

  // Renaming a folder in use succeeds here too, so it proves nothing.
  fs::rename(open_dir, sb.tmp() / "_MEIopen02");
  fs::rename(sb.tmp() / "_MEIopen02", open_dir);

  // With the holders gone the same call removes both folders, which shows that nothing else had
  // kept them.
  holder.kill_tree();
  loader.kill_tree();
  EXPECT_FALSE(platform::folder_in_use(open_dir));
  EXPECT_EQ(sweep_ytdlp_temp(0, 0), 2);
  EXPECT_FALSE(fs::exists(open_dir));
  EXPECT_FALSE(fs::exists(mapped_dir));
}

TEST(SweepYtdlpTemp, YoungFoldersAreLeftAloneWhateverTheyHold) {
  SettingsSandbox sb;
  make_engine(sb.tmp(), "_MEI424242");
  make_fragment(sb.tmp(), "_MEI434343", 500000);
  // The default ages must spare folders that were just made, as an engine may still be unpacking
  // into one.
  EXPECT_EQ(sweep_ytdlp_temp(), 0);
  EXPECT_TRUE(fs::exists(sb.tmp() / "_MEI424242"));
  EXPECT_TRUE(fs::exists(sb.tmp() / "_MEI434343"));
}

TEST(SweepYtdlpTemp, OtherProgramsFoldersAndFragments) {
  SettingsSandbox sb;
  // Another program's unpack folder with a runtime in it: never touched.
  fs::path other = sb.tmp() / "_MEI100001";
  write_file(other / "python311.dll", "runtime");
  write_file(other / "THIRD_PARTY_LICENSES.txt", "some other tool");
  fs::path other_so = sb.tmp() / "_MEI100002";
  write_file(other_so / "libpython3.11.so.1.0", "runtime");
  EXPECT_FALSE(mei_is_engine(other));
  EXPECT_FALSE(mei_is_dead_fragment(other));
  EXPECT_FALSE(mei_is_dead_fragment(other_so));

  // 500000 bytes pass as a fragment and 6 MiB do not, so the size limit lies between them.
  fs::path small = make_fragment(sb.tmp(), "_MEI200001", 500000);
  fs::path large = make_fragment(sb.tmp(), "_MEI200002", 6 * 1024 * 1024);
  EXPECT_TRUE(mei_is_dead_fragment(small));
  EXPECT_FALSE(mei_is_dead_fragment(large));

  // Fragments younger than fragment_age stay.
  EXPECT_EQ(sweep_ytdlp_temp(0, 600), 0);
  EXPECT_TRUE(fs::exists(small));

  EXPECT_EQ(sweep_ytdlp_temp(0, 0), 1);
  EXPECT_FALSE(fs::exists(small));
  EXPECT_TRUE(fs::exists(large));
  EXPECT_TRUE(fs::exists(other / "python311.dll"));
  EXPECT_TRUE(fs::exists(other_so));
}

TEST(SweepYtdlpTemp, TombIsFinishedWithoutAnyTest) {
  SettingsSandbox sb;
  fs::path tomb = sb.tmp() / (std::string("_MEI555555") + MEI_TOMB);
  write_file(tomb / "python311.dll", "half deleted");
  write_file(tomb / "deep" / "x", std::string(6 * 1024 * 1024, 'x'));
  // The tomb is new, holds a runtime file and is over the fragment limit, yet goes under the
  // default ages: its suffix marks a deletion already begun.
  EXPECT_EQ(sweep_ytdlp_temp(), 1);
  EXPECT_FALSE(fs::exists(tomb));
}

TEST(SweepYtdlpTemp, LinksAndOtherNamesAreNotFollowed) {
  SettingsSandbox sb;
  fs::path elsewhere = make_engine(sb.root(), "engine-elsewhere");
  // The links carry matching names but lead to an engine outside the temporary folder. Following
  // one would delete files there.
  fs::create_directory_symlink(elsewhere, sb.tmp() / "_MEIlink01");
  fs::create_directory_symlink(elsewhere, sb.tmp() / (std::string("_MEIlink02") + MEI_TOMB));
  make_engine(sb.tmp(), "MEI_not_engine");
  make_engine(sb.tmp(), "other_MEI1");
  EXPECT_EQ(sweep_ytdlp_temp(0, 0), 0);
  EXPECT_TRUE(fs::exists(elsewhere / "base_library.zip"));
  EXPECT_TRUE(fs::exists(sb.tmp() / "MEI_not_engine"));
  EXPECT_TRUE(fs::exists(sb.tmp() / "other_MEI1"));
}

TEST(SweepYtdlpTemp, EveryTemporaryFolderOnce) {
  SettingsSandbox sb;
  fs::path second = sb.root() / "tmp2";
  make_engine(sb.tmp(), "_MEI000001");
  make_engine(second, "_MEI000002");
  sb.set_env("TMP", second.string());
  // Names the sandbox's temporary folder a second time, with a slash added, so it must not be
  // swept or counted twice.
  sb.set_env("TEMP", sb.tmp().string() + "/");
  EXPECT_EQ(sweep_ytdlp_temp(0, 0), 2);
  EXPECT_FALSE(fs::exists(second / "_MEI000002"));
}

// Makes a file undeletable (immutable for root, a read-only folder otherwise).
class Undeletable {
 public:
  explicit Undeletable(fs::path file) : file_(std::move(file)) {}
  // Root passes over permission bits and needs the immutable attribute. For other users a
  // read-only parent folder is enough, since removing a name requires write permission on the
  // folder, not on the file.
  std::string lock_cmd() const {
    return ::geteuid() == 0 ? "chattr +i \"$1\"" : "chmod 555 \"$(dirname \"$1\")\"";
  }
  std::string unlock_cmd() const {
    return ::geteuid() == 0 ? "chattr -i \"$1\"" : "chmod 755 \"$(dirname \"$1\")\"";
  }
  // Returns 0 on success. The script and the path are wrapped in single quotes, so neither may
  // contain one.
  int run(std::string const& script) const {
    std::string cmd = "bash -c '" + script + "' bash '" + file_.string() + "' 2>/dev/null";
    return std::system(cmd.c_str());
  }
  // Unlocks even when a test ends early. The guard is declared after the sandbox, so it is
  // destroyed first and the sandbox is not left with a locked file.
  ~Undeletable() { run(unlock_cmd()); }

 private:
  fs::path file_;
};

TEST(UnlinkRetry, MissingFileAndPlainFile) {
  SettingsSandbox sb;
  // A file that is already gone counts as success, since the result tells whether the path is
  // free.
  EXPECT_TRUE(unlink_retry(sb.root() / "never-was"));
  write_file(sb.root() / "f", "x");
  EXPECT_TRUE(unlink_retry(sb.root() / "f", 1));
  EXPECT_FALSE(fs::exists(sb.root() / "f"));
}

TEST(UnlinkRetry, RetriesUntilAnotherProcessLetsGo) {
  SettingsSandbox sb;
  fs::path file = sb.root() / "held" / "video.srt";
  write_file(file, "1\n00:00:00,000 --> 00:00:01,000\nx\n");
  Undeletable guard(file);
  // Not all file systems and containers allow the immutable attribute, so the test is skipped
  // there and not failed.
  if (guard.run(guard.lock_cmd()) != 0) GTEST_SKIP() << "cannot make a file undeletable here";
  EXPECT_FALSE(unlink_retry(file, 1));
  EXPECT_TRUE(fs::exists(file));
  guard.run(guard.unlock_cmd());

  // Another process keeps the file undeletable for one second.
  SpawnOptions o;
  // The child locks the file itself before it prints "ready", so the first attempt below meets a
  // locked file. The default number of attempts has to outlast the one second until it unlocks.
  o.argv = {"bash", "-c", guard.lock_cmd() + "; echo ready; sleep 1; " + guard.unlock_cmd(), "bash", file.string()};
  o.err = SpawnOptions::Out::Null;
  o.stdin_null = true;
  auto holder = ChildProcess::spawn(o);
  std::string line;
  ASSERT_TRUE(holder.read_line(line));
  EXPECT_TRUE(unlink_retry(file));
  EXPECT_FALSE(fs::exists(file));
  holder.wait();
}

}  // namespace
}  // namespace vellomi::settings
