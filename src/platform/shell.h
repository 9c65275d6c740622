#pragma once
// Handing things to the desktop: the default browser, the default action on
// a path, showing a file in the file manager. Each returns whether the
// hand-over was made (false when no program took it), never throws and
// never waits for the program that was started. Paths travel as file URIs, so no path can turn into an
// option of the program that opens it.
#include <filesystem>

#include <string>

namespace vellomi::platform {

// Names the program that stands in for the desktop's opener: it gets what
// would be opened (an address or a file URI) as its one argument instead of
// the desktop. Read on POSIX systems only.
inline constexpr char OPENER_ENV[] = "VELLOMI_OPENER";

// True when a desktop session is there to show what is opened (a display,
// or a stand-in opener named by OPENER_ENV).
bool desktop_session();

// Opens an address in the user's default browser.
bool open_url(std::string const& url);

// Opens a file or folder with its default handler (a folder in the file manager).
bool open_path(std::filesystem::path const& path);

// Shows a file selected in the file manager; when no file manager answers
// over the session bus within a short time, opens the file's folder instead.
bool reveal_file(std::filesystem::path const& file);

// The running program's own executable (to start a second process of it).
std::filesystem::path self_program();

}  // namespace vellomi::platform
