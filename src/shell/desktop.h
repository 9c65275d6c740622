#pragma once
// Showing files and folders on the desktop and opening the help document.
// Each says whether something was opened, so the screen can tell the user.
#include <filesystem>
#include <string>
#include <vector>

#include "settings/config.h"
#include "settings/folders.h"

namespace vellomi::shell {

inline constexpr auto& HELP_FILE = settings::HELP_FILE_NAME;

enum class Opened {
  yes,
  missing,  // nothing to open at the path
  failed,   // the desktop had no program for it, or refused to start one
  refused,  // not a file the program shows: outside the download folders, a link, a program
  no_desktop,  // no desktop session to show anything in
};

// An existing file: its folder in the file manager with the file selected,
// only for a regular file (no link) of a kind the program writes that lies
// inside one of `download_folders`. An existing folder (links on the way
// resolved): opened. Nothing there: a file the program writes (a video,
// subtitle, comment or text file) is missing; any other path is created as
// a folder with its parents and opened (the download folder before the
// first download). Nothing else is ever handed to the desktop.
Opened reveal(std::string const& path, std::vector<std::filesystem::path> const& download_folders);
// The same with the download folder of `config` alone.
Opened reveal(std::string const& path, settings::ConfigFile& config);

// res_dir / "설명서.html".
std::filesystem::path help_path(settings::Folders const& folders);
// Opens the help document with its default handler when it is a regular
// file (the file a link leads to); anything else opens nothing.
Opened open_help(std::filesystem::path const& file);

// True for a name the program gives its own output files.
bool is_output_file_name(std::filesystem::path const& path);

}  // namespace vellomi::shell
