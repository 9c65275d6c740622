/*
 * Supplies the Windows side of a self-update: the names and marks of an installer, the command
 * that reads its signature, and a batch script with the call that starts it detached. The script
 * waits, for at most 60 rounds, until the process in VELLOMI_PID is gone, runs the setup silently,
 * starts the program again, then deletes the setup and itself.
 */
#include "platform/self_update.h"

#include <system_error>

#include "platform/detached.h"
#include "core/utf8_path.h"
#include "platform/environment.h"

namespace vellomi::platform {

namespace {

// ASCII with CR LF, written as it stands.
constexpr std::string_view HELPER_CMD =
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
    "start \"\" /wait \"%VELLOMI_SETUP%\" /SILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL /DIR=\"%VELLOMI_DIR%\" "
    "/LOG=\"%VELLOMI_LOG%\"\r\n"
    "start \"\" \"%VELLOMI_APP%\"\r\n"
    "del \"%VELLOMI_SETUP%\" >nul 2>&1\r\n"
    "del \"%~f0\" >nul 2>&1\r\n";

// Prints the signature status first and the signer's subject after it.
constexpr char PS_COMMAND[] =
    "$ErrorActionPreference='Stop';Import-Module Microsoft.PowerShell.Security -ErrorAction SilentlyContinue;"
    "$s = Get-AuthenticodeSignature -LiteralPath $env:VELLOMI_VERIFY;Write-Output $s.Status;"
    "Write-Output $s.SignerCertificate.Subject";

std::string system_root() {
  auto root = environment_value("SystemRoot");
  return root && !root->empty() ? *root : std::string("C:\\Windows");
}

// The error_code overload makes a path that cannot be examined count as no file instead of
// throwing.
bool is_file(std::filesystem::path const& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

bool has_executable_mark(std::string_view head) { return head.starts_with("MZ"); }

std::string installer_extension() { return ".exe"; }

std::string installer_marker_name() { return "unins000.exe"; }

bool updates_through_package_manager() { return false; }

std::string package_marker_name() { return ""; }

std::string helper_extension() { return ".cmd"; }

std::string_view helper_script() { return HELPER_CMD; }

// The script takes its process number and paths from VELLOMI_ variables, so they have to be in the
// environment it is started with. Without a cmd.exe under the system root, the bare name is left
// to the program search.
void start_helper(std::filesystem::path const& script, std::vector<std::string> const& env_additions) {
  std::filesystem::path cmd = path_from_utf8(system_root()) / "System32" / "cmd.exe";
  if (!is_file(cmd)) cmd = "cmd.exe";
  start_detached(cmd, {"/c", path_to_utf8(script)}, env_additions);
}

std::optional<SignatureCommand> signature_command(std::filesystem::path const& installer) {
  std::string root = system_root();
  std::string system32 = root + "\\System32";
  std::string ps_dir = system32 + "\\WindowsPowerShell\\v1.0";
  std::string ps = ps_dir + "\\powershell.exe";
  if (!is_file(path_from_utf8(ps))) ps = "powershell";
  // A minimal environment of its own; the path travels in it, never in the command.
  SignatureCommand out;
  out.argv = {ps, "-NoProfile", "-NonInteractive", "-Command", PS_COMMAND};
  // PSModulePath names only the system's module folder, so Import-Module looks there.
  out.env = {"SystemRoot=" + root, "windir=" + root, "PATH=" + system32 + ";" + ps_dir,
             "PSModulePath=" + ps_dir + "\\Modules", "VELLOMI_VERIFY=" + path_to_utf8(installer)};
  return out;
}

}  // namespace vellomi::platform
