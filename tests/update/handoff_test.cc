#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/errors.h"
#include "platform/detached.h"
#include "platform/process.h"
#include "platform/self_update.h"
#include "update/download.h"
#include "update/handoff.h"
#include "update/state.h"
#include "support/digest.h"
#include "update_fixture.h"

namespace vellomi::testing {
namespace {

namespace fs = std::filesystem;

// Processes whose command line names `needle`, with their parent and session.
struct Seen {
  int pid;
  int ppid;
  int session;
};
std::vector<Seen> processes_naming(std::string const& needle) {
  std::vector<Seen> out;
  std::error_code ec;
  for (auto const& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (line.find(needle) == std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    int ppid = 0, pgrp = 0, session = 0;
    rest >> state >> ppid >> pgrp >> session;
    if (state == 'Z') continue;
    out.push_back({std::stoi(name), ppid, session});
  }
  return out;
}

std::vector<std::string> open_files(int pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto const& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(entry.path(), ec);
    out.push_back(ec ? std::string("?") : target.string());
  }
  return out;
}

// The stand-in installer: it notes whether the old program was still there,
// writes a new program into the folder it is given and logs to the file it
// is given. Padding after its end makes it the size of a real installer.
std::string stand_in_installer() {
  std::string script =
      "#!/bin/sh\n"
      "if kill -0 \"$VELLOMI_PID\" 2>/dev/null; then old=alive; else old=gone; fi\n"
      "printf 'folder %s old %s\\n' \"$1\" \"$old\" > \"$2\"\n"
      "cat > \"$1/vellomi\" <<'EOF'\n"
      "#!/bin/sh\n"
      "echo new > \"$(dirname \"$0\")/new-started\"\n"
      "EOF\n"
      "chmod +x \"$1/vellomi\"\n"
      "exit 0\n";
  while (script.size() < 1'100'000) script += std::string(99, '#') + "\n";
  return script;
}

using UpdateHandoff = UpdateFixture;

TEST_F(UpdateHandoff, HelperScriptNamesNoPath) {
  std::string_view script = platform::helper_script();
  for (char c : script) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80);
  for (char const* name : {"$VELLOMI_PID", "$VELLOMI_SETUP", "$VELLOMI_APP", "$VELLOMI_DIR", "$VELLOMI_LOG"})
    EXPECT_NE(script.find(name), std::string_view::npos) << name;
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));
  EXPECT_NE(script.find("-ge 60"), std::string_view::npos);
  EXPECT_NE(script.find("sleep 1"), std::string_view::npos);
  EXPECT_NE(script.find("rm -f \"$0\""), std::string_view::npos);
  EXPECT_EQ(script.find("/tmp"), std::string_view::npos);
  EXPECT_EQ(script.find('\r'), std::string_view::npos);
}

TEST_F(UpdateHandoff, MarkerNameIsNoPackagesFile) {
  EXPECT_EQ(platform::installer_marker_name(), ".vellomi-installer");
  EXPECT_EQ(platform::installer_extension(), ".run");
  EXPECT_EQ(platform::helper_extension(), ".sh");
}

TEST_F(UpdateHandoff, MissingProgramIsAFailure) {
  EXPECT_THROW(platform::start_detached(sandbox.root() / "no-such-program", {}, {}), OSError);
}

TEST_F(UpdateHandoff, HelperThatCannotBeWrittenLeavesTheInstaller) {
  fs::path installer = sandbox.tmp() / "installer.run";
  write_file(installer, "#!/bin/sh\n");
  sandbox.set_env("TMPDIR", (sandbox.root() / "missing" / "deeper").string());
  write_file(sandbox.root() / "missing", "a file where a folder should be");
  update::Handoff h =
      update::run_installer_detached(folders(), installer, "4.6.0", {1, "/bin/true", install_dir(), "x"});
  EXPECT_FALSE(h.started);
  EXPECT_FALSE(h.failure.empty());
  EXPECT_TRUE(fs::exists(installer));
  EXPECT_EQ(update_log().find("헬퍼 실행"), std::string::npos);
}

// The whole way: the stand-in installer comes from the HTTPS server, the
// helper waits for a stand-in old program, installs, starts the new program
// and leaves nothing behind.
TEST_F(UpdateHandoff, InstallsAndStartsTheNewVersion) {
  std::string body = stand_in_installer();
  server.on("/dl/setup", [body](Request const&) {
    Response r;
    r.body = body;
    return r;
  });
  write_file(install_dir() / "vellomi", "#!/bin/sh\nexit 0\n");
  fs::permissions(install_dir() / "vellomi", fs::perms::owner_all);
  fs::path installer = update::setup_dest("4.6.0");
  update::download(services(), server.url("/dl/setup"), installer, {}, sha256_hex(body), std::nullopt);
  ASSERT_TRUE(fs::exists(installer));

  platform::SpawnOptions old_program;
  old_program.argv = {"sleep", "600"};
  old_program.stdin_null = true;
  old_program.out = platform::SpawnOptions::Out::Null;
  old_program.err = platform::SpawnOptions::Out::Null;
  platform::ChildProcess old = platform::ChildProcess::spawn(old_program);

  // A descriptor this process leaves open for children must not reach the helper.
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);

  fs::path setup_log = sandbox.data_dir() / "setup.log";
  update::HandoffTarget to{old.pid(), install_dir() / "vellomi", install_dir(), setup_log};
  update::Handoff h = update::run_installer_detached(folders(), installer, "4.6.0", to);
  ::close(leak[0]);
  ::close(leak[1]);
  ASSERT_TRUE(h.started) << h.failure;
  EXPECT_EQ(h.failure, "");
  EXPECT_NE(update_log().find("헬퍼 실행 — target=4.6.0 dir=" + install_dir().string()), std::string::npos);

  fs::path script = update::helper_path("4.6.0");
  EXPECT_EQ(read_file(script), std::string(platform::helper_script()));
  std::string script_name = script.filename().string();
  std::vector<Seen> helpers;
  ASSERT_TRUE(wait_for([&] { return !(helpers = processes_naming(script_name)).empty(); }, 60));
  ASSERT_EQ(helpers.size(), 1u);
  EXPECT_NE(helpers[0].ppid, ::getpid());               // not our child: never a zombie of ours
  // A session of its own, which it does not lead, so no terminal can become its.
  EXPECT_NE(helpers[0].session, ::getsid(0));
  EXPECT_NE(helpers[0].session, helpers[0].pid);
  for (auto const& f : open_files(helpers[0].pid))
    EXPECT_TRUE(f == "/dev/null" || f == script.string()) << f;

  // While the old program runs, the helper only waits.
  EXPECT_FALSE(fs::exists(setup_log));
  EXPECT_TRUE(fs::exists(installer));
  old.kill_tree();

  ASSERT_TRUE(wait_for([&] { return fs::exists(install_dir() / "new-started"); }, 120));
  EXPECT_EQ(read_file(setup_log), "folder " + install_dir().string() + " old gone\n");
  EXPECT_TRUE(wait_for(
      [&] { return !fs::exists(installer) && !fs::exists(script) && processes_naming(script_name).empty(); }, 60));
  EXPECT_FALSE(fs::exists(installer));
  EXPECT_FALSE(fs::exists(script));
  EXPECT_TRUE(processes_naming(script_name).empty());
}

}  // namespace
}  // namespace vellomi::testing
