#pragma once
// Showing files and folders on the desktop and opening the help document.
// Best effort: every failure is silent.
#include <filesystem>
#include <string>

namespace vellomi::shell {

inline constexpr char HELP_FILE[] = "설명서.html";

// An existing file: its folder in the file manager with the file selected.
// An existing folder: opened. Nothing there: the folder is created with its
// parents and opened (the download folder before the first download).
void reveal(std::string const& path);

// RES_DIR / "설명서.html".
std::filesystem::path help_path();
// Opens the help document with its default handler when it is a regular
// file; anything else opens nothing.
void open_help();
void open_help(std::filesystem::path const& file);

}  // namespace vellomi::shell
