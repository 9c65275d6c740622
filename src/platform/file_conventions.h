#pragma once
// How this platform spells the files the program writes and compares.
#include <string>
#include <string_view>

namespace vellomi::platform {

// The line end of text files meant for the user's own editors.
std::string_view text_line_end();

// A text under which two spellings of the same absolute, normalised path are
// equal: the path itself where names are case-sensitive; case-folded, with
// one kind of separator, where the file system ignores case.
std::string same_file_key(std::string_view normal_path);

}  // namespace vellomi::platform
