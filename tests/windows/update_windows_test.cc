// The self-update's Windows pieces: the helper script's exact bytes, the
// names and marks, the signature check's command, and the helper run for real
// by Wine's cmd with the fake tool standing in for the installer, the old
// program and the new one.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/utf8_path.h"
#include "platform/detached.h"
#include "platform/process.h"
#include "platform/self_update.h"
#include "support/sandbox.h"
#include "update/download.h"
#include "update/handoff.h"

namespace vellomi::update {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// The script looks for the old program's process ID, with one ping of about a second between
// looks. It goes on when the ID is gone or when N reaches 60, so a program that hangs delays the
// installer by about a minute but does not block it. "start /wait" keeps the new program from
// opening before the installer ends, and the script deletes itself last because cmd reads it while
// running. Paths and the ID come from environment variables, so the bytes are the same for every
// update.
constexpr char EXPECTED_HELPER[] =
    "@echo off\r\n"
    "setlocal\r\n"
    "set N=0\r\n"
    ":wait\r\n"
    "tasklist /FI \"PID eq %VELLOMI_PID%\" /NH 2>nul | find \"%VELLOMI_PID%\" >nul\r\n"
    "if errorlevel 1 goto go\r\n"
    "set /a N+=1\r\n"
    "if %N% GEQ 60 goto go\r\n"
    "ping -n 2 127.0.0.1 >nul\r\n"
    "goto wait\r\n"
    ":go\r\n"
    "start \"\" /wait \"%VELLOMI_SETUP%\" /SILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL "
    "/DIR=\"%VELLOMI_DIR%\" /LOG=\"%VELLOMI_LOG%\"\r\n"
    "start \"\" \"%VELLOMI_APP%\"\r\n"
    "del \"%VELLOMI_SETUP%\" >nul 2>&1\r\n"
    "del \"%~f0\" >nul 2>&1\r\n";

TEST(UpdateWindows, HelperScriptBytes) {
  std::string_view script = platform::helper_script();
  EXPECT_EQ(script, std::string_view(EXPECTED_HELPER));
  int lines = 0;
  for (std::size_t i = 0; i < script.size(); ++i) {
    // Pure ASCII reads the same under code page 949 and UTF-8, so the script does not depend on
    // the code page cmd uses.
    ASSERT_LT(static_cast<unsigned char>(script[i]), 0x80);
    if (script[i] == '\n') {
      // Stops the test before i - 1 could wrap around when the very first byte is a line feed.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(script[i - 1], '\r');
      ++lines;
    }
  }
  // The installer command spans two literals but ends in one CR LF, so the sixteen literals above
  // make 15 lines.
  EXPECT_EQ(lines, 15);
}

TEST(UpdateWindows, NamesAndMarks) {
  EXPECT_EQ(platform::installer_marker_name(), "unins000.exe");
  EXPECT_EQ(platform::installer_extension(), ".exe");
  EXPECT_EQ(platform::helper_extension(), ".cmd");
  EXPECT_TRUE(platform::has_executable_mark("MZ\x90"));
  EXPECT_FALSE(platform::has_executable_mark("#!/bin/sh"));
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  EXPECT_FALSE(platform::has_executable_mark("\x7f" "ELF"));
  EXPECT_FALSE(platform::has_executable_mark("M"));
  Sandbox box;
  std::string pid = std::to_string(platform::current_process_id());
  // Dots in the version become underscores and an empty version becomes "x". The process ID keeps
  // two running copies of the program from sharing a file name.
  EXPECT_EQ(setup_dest("4.6.0").filename(), "vellomi_update_4_6_0_" + pid + ".exe");
  EXPECT_EQ(setup_dest("").filename(), "vellomi_update_x_" + pid + ".exe");
  EXPECT_EQ(helper_path("4.6.0").filename(), "vellomi_helper_4_6_0_" + pid + ".cmd");
}

TEST(UpdateWindows, SignatureCommandKeepsThePathInTheEnvironment) {
  fs::path installer = L"C:\\Temp\\vellomi_update_4_6_0_1.exe";
  auto command = platform::signature_command(installer);
  ASSERT_TRUE(command);
  ASSERT_EQ(command->argv.size(), 5u);
  // Either the full path under the system folder or the bare program name is accepted.
  EXPECT_TRUE(command->argv[0].ends_with("\\System32\\WindowsPowerShell\\v1.0\\powershell.exe") ||
              command->argv[0] == "powershell")
      << command->argv[0];
  EXPECT_EQ(command->argv[1], "-NoProfile");
  EXPECT_EQ(command->argv[2], "-NonInteractive");
  EXPECT_EQ(command->argv[3], "-Command");
  // The command text is constant and reads the path from VELLOMI_VERIFY, so quotes or spaces in a
  // path cannot change what PowerShell parses. -LiteralPath also keeps brackets from acting as
  // wildcards. The output is the status first, then the signer's subject.
  EXPECT_EQ(command->argv[4],
            "$ErrorActionPreference='Stop';Import-Module Microsoft.PowerShell.Security -ErrorAction "
            "SilentlyContinue;$s = Get-AuthenticodeSignature -LiteralPath $env:VELLOMI_VERIFY;Write-Output "
            "$s.Status;Write-Output $s.SignerCertificate.Subject");
  ASSERT_EQ(command->env.size(), 5u);
  // The Windows folder differs between machines, so it is taken from the first entry and the
  // others are checked against it. With C:\Windows, PATH must be
  // C:\Windows\System32;C:\Windows\System32\WindowsPowerShell\v1.0. substr cuts by length alone,
  // so the next line confirms that the prefix really was "SystemRoot=".
  std::string root = command->env[0].substr(std::string("SystemRoot=").size());
  EXPECT_EQ(command->env[0], "SystemRoot=" + root);
  EXPECT_EQ(command->env[1], "windir=" + root);
  EXPECT_EQ(command->env[2], "PATH=" + root + "\\System32;" + root + "\\System32\\WindowsPowerShell\\v1.0");
  EXPECT_EQ(command->env[3], "PSModulePath=" + root + "\\System32\\WindowsPowerShell\\v1.0\\Modules");
  EXPECT_EQ(command->env[4], "VELLOMI_VERIFY=C:\\Temp\\vellomi_update_4_6_0_1.exe");
}

// The fake tool copied under `exe`, with its script beside it.
void fake_program(fs::path const& exe, std::string const& script) {
  fs::create_directories(exe.parent_path());
  fs::copy_file(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool.exe", exe, fs::copy_options::overwrite_existing);
  // The suffix is added to the whole name, giving "vellomi.exe.script"; replacing the extension
  // would lose the ".exe".
  testing::write_file(fs::path(exe.wstring() + L".script"), script);
}

bool wait_until_exists(fs::path const& p) {
  return testing::wait_for([&] { return fs::exists(p); }, 120);
}

// The order of events is proved by a chain of files. The old program writes `ended` after its
// sleep, the installer copies `ended` to `saw`, and the new program writes `started`. An installer
// that ran too early would find no `ended` to copy.
TEST(UpdateWindows, HelperRunsUnderCmd) {
  Sandbox box;
  fs::path folder = box.root() / "app";
  fs::path ended = box.root() / "old-ended.txt";
  fs::path saw = box.root() / "installer-saw.txt";
  fs::path args = folder / "installed.txt";
  fs::path started = folder / "new-started.txt";
  std::string u = [&](fs::path const& p) { return path_to_utf8(p); }(folder);

  // The old program ends by itself a little later and says so first.
  fs::path old_exe = box.root() / "old" / "vellomi.exe";
  fake_program(old_exe, "sleep 3\nwritefile " + path_to_utf8(ended) + " yes\n");
  fs::path installer = setup_dest("4.6.0");
  fake_program(installer, "args " + path_to_utf8(args) + "\ncopyfile " + path_to_utf8(ended) + " " +
                              path_to_utf8(saw) + "\n");
  fs::path app = folder / "vellomi.exe";
  fake_program(app, "writefile " + path_to_utf8(started) + " new\n");

  platform::SpawnOptions old_options;
  old_options.argv = {path_to_utf8(old_exe)};
  old_options.stdin_null = true;
  old_options.out = platform::SpawnOptions::Out::Null;
  old_options.err = platform::SpawnOptions::Out::Null;
  old_options.end_with_parent = false;
  platform::ChildProcess old = platform::ChildProcess::spawn(old_options);

  fs::path log = box.root() / "setup.log";
  Handoff h = run_installer_detached(box.settings().folders(), installer, "4.6.0", {old.pid(), app, folder, log});
  ASSERT_TRUE(h.started) << h.failure;
  // The name depends on the version and this process's ID, so asking again here gives the same
  // path as during the handoff.
  fs::path script = helper_path("4.6.0");

  // `started` comes last in the chain, so once it exists the installer has ended and its files can
  // be read without further waiting.
  ASSERT_TRUE(wait_until_exists(started));
  old.wait();
  std::string got = testing::read_file(args);
  // The quotes around the folder and log paths in the script are gone once the arguments are
  // parsed, so none are expected here. "--end--" shows that no argument follows /LOG.
  EXPECT_NE(got.find("/SILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/NOCANCEL\n/DIR=" + u + "\n/LOG=" +
                     path_to_utf8(log) + "\n--end--"),
            std::string::npos)
      << got;
  // The installer ran only once the old program was gone.
  EXPECT_TRUE(fs::exists(saw));
  // The script opens the new program without waiting for it and deletes the two files afterwards,
  // so they may still be there when `started` appears. This has to poll instead of checking once.
  EXPECT_TRUE(testing::wait_for([&] { return !fs::exists(installer) && !fs::exists(script); }, 60));
}

}  // namespace
}  // namespace vellomi::update
