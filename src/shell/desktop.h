#pragma once
// Showing files and folders on the desktop and opening the help document.
// Each says whether something was opened, so the screen can tell the user.
#include <filesystem>
#include <string>

namespace vellomi::shell {

inline constexpr char HELP_FILE[] = "설명서.html";

enum class Opened {
  yes,
  missing,  // nothing to open at the path
  failed,   // the desktop had no program for it, or refused to start one
};

// An existing file: its folder in the file manager with the file selected.
// An existing folder: opened. Nothing there: a file the program writes (a
// video, subtitle, comment or text file) is missing; any other path is
// created as a folder with its parents and opened (the download folder
// before the first download).
Opened reveal(std::string const& path);

// RES_DIR / "설명서.html".
std::filesystem::path help_path();
// Opens the help document with its default handler when it is a regular
// file; anything else opens nothing.
Opened open_help();
Opened open_help(std::filesystem::path const& file);

// True for a name the program gives its own output files.
bool is_output_file_name(std::filesystem::path const& path);

}  // namespace vellomi::shell
