#pragma once
// What differs between systems when the program replaces itself with a newer
// installed version: the installer's file mark and name, the marker that an
// installation by the installer leaves, the helper script that runs the
// installer once the program has ended, and the installer's signature check.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellomi::platform {

// True when a file beginning with `head` is something this system runs:
// "MZ" on Windows; an ELF image or a "#!" script elsewhere.
bool has_executable_mark(std::string_view head);

// The installer file's ending: ".exe" on Windows, ".run" elsewhere.
std::string installer_extension();

// The file an installation by the installer leaves in the installation
// folder: its uninstaller "unins000.exe" on Windows. Elsewhere the program
// comes from the package manager or a build, neither of which leaves
// ".vellomi-installer", so it never replaces itself there; only a
// self-contained installer would write that file.
std::string installer_marker_name();

// Where a package manager installs and updates the program (not Windows):
// the program then never replaces itself, it only says once that a new
// version is out. Its packages lay down package_marker_name() beside the
// program, which tells a packaged program from a build run ("" on Windows,
// whose packaged builds are told apart when they are built).
bool updates_through_package_manager();
std::string package_marker_name();

// The helper script's ending (".cmd" on Windows, ".sh" elsewhere) and its
// whole text. The script names no path of its own: it reads VELLOMI_PID,
// VELLOMI_SETUP, VELLOMI_APP, VELLOMI_DIR and VELLOMI_LOG from its
// environment. It waits up to 60 checks about a second apart for the
// process VELLOMI_PID to end, runs the installer and waits for it, starts
// VELLOMI_APP, then deletes the installer and itself. Windows: the switches
// of a silent installer with /DIR= and /LOG=. Elsewhere the installer is
// run as `"$VELLOMI_SETUP" "$VELLOMI_DIR" "$VELLOMI_LOG"`: the folder to
// install into and the log to write.
std::string helper_extension();
std::string_view helper_script();

// Starts the written helper script detached (start_detached) with the
// environment additions. Throws OSError.
void start_helper(std::filesystem::path const& script, std::vector<std::string> const& env_additions);

// The process that checks an installer's signature: the program, its
// arguments and its whole environment; nullopt when this system has no
// means to check one. The process prints the signature's status on its
// first line and the signer's subject after it.
struct SignatureCommand {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};
std::optional<SignatureCommand> signature_command(std::filesystem::path const& installer);

}  // namespace vellomi::platform
