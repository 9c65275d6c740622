/*
 * Shows a file or folder dialog in a second process and brings the choice back through a temporary
 * file in the data folder. pick starts the program with a mode argument, the starting path and the
 * result path; in that process pick_subcommand shows the dialog and writes the choice, which pick
 * then reads. Cancelling, a timeout and a failure all come back as "", so callers cannot tell them
 * apart.
 */
#include "shell/pick_folder.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/clock.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "shell/window_host.h"

namespace vellomi::shell {
namespace {

// Deletes the result file on every way out of pick_folder.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

// A result file that was never written reads as "", like a cancelled dialog.
std::string read_result(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  std::string chosen = trim(text.str());
  // Where the separator is a backslash, "C:/a/b" becomes "C:\a\b"; elsewhere this step is compiled
  // out.
  if constexpr (std::filesystem::path::preferred_separator != '/')
    chosen = replace_all(chosen, "/", std::string(1, char(std::filesystem::path::preferred_separator)));
  return chosen;
}

std::string pick(char const* mode, std::filesystem::path const& data_dir, std::string const& initial,
                 PickOptions const& options) {
  // Declared outside the try so the file is deleted only after the child object is gone and the
  // result has been read.
  std::optional<RemoveOnExit> guard;
  try {
    // The temporary's destructor also removes this path, which is harmless only because the picker
    // has not started yet.
    guard.emplace(RemoveOnExit{pick_result_path(data_dir)});
    auto program = options.program.empty() ? platform::self_program() : options.program;
    platform::SpawnOptions spawn;
    // The order must match pick_subcommand, which reads the starting path from argv[2] and the
    // result path from argv[3].
    spawn.argv = {path_to_utf8(program), mode, initial, path_to_utf8(guard->path)};
    spawn.out = platform::SpawnOptions::Out::Null;
    spawn.err = platform::SpawnOptions::Out::Null;
    spawn.stdin_null = true;
    auto picker = platform::ChildProcess::spawn(spawn);
    if (!picker.wait_for(options.timeout)) {
      picker.kill_tree();
      return "";
    }
    return read_result(guard->path);
  } catch (...) {
    return "";
  }
}

using Chooser = std::optional<std::string> (*)(std::string const&, std::string const&);

int pick_subcommand(int argc, char** argv, char const* title, Chooser choose) {
  std::string initial = argc > 2 ? argv[2] : "";
  std::string result = argc > 3 ? argv[3] : "";
  std::string chosen;
  try {
    if (platform::ui_available()) chosen = choose(title, initial).value_or("");
  } catch (...) {
    chosen.clear();
  }
  // Written even when nothing was chosen. The exit code is 0 in every case, so the file alone
  // carries the outcome.
  if (!result.empty()) {
    std::ofstream out(result, std::ios::binary | std::ios::trunc);
    out << chosen;
  }
  return 0;
}

}  // namespace

std::filesystem::path pick_result_path(std::filesystem::path const& data_dir) {
  // The random part keeps two dialogs open at once from sharing a result file.
  return data_dir / ("_pick_" + random_hex(8) + ".txt");
}

std::string pick_folder(std::filesystem::path const& data_dir, std::string const& initial,
                        PickOptions const& options) {
  return pick(PICK_FOLDER_ARG, data_dir, initial, options);
}

std::string pick_file(std::filesystem::path const& data_dir, std::string const& initial,
                      PickOptions const& options) {
  return pick(PICK_FILE_ARG, data_dir, initial, options);
}

int pick_folder_subcommand(int argc, char** argv) {
  return pick_subcommand(argc, argv, PICK_DIALOG_TITLE, platform::choose_folder);
}

int pick_file_subcommand(int argc, char** argv) {
  return pick_subcommand(argc, argv, PICK_FILE_TITLE, platform::choose_file);
}

}  // namespace vellomi::shell
