#pragma once
// How long a file name may be. POSIX file systems count the bytes of the
// UTF-8 name (255 on ext4, tmpfs, btrfs…), so a Korean character takes three;
// Windows counts UTF-16 units (255 on NTFS), so one takes one.
#include <cstddef>
#include <string>
#include <string_view>

namespace vellomi::platform {

// The longest name (one path component) in this platform's units.
std::size_t name_limit();
// The length of a UTF-8 name in those units.
std::size_t name_length(std::string_view utf8_name);
// The longest beginning of the name, cut between two characters, whose
// length is at most `units`.
std::string cut_name(std::string_view utf8_name, std::size_t units);
// The most bytes of UTF-8 that always fit in `units` (a cut in bytes, as
// yt-dlp's templates make it, then never goes over).
std::size_t bytes_within(std::size_t units);

}  // namespace vellomi::platform
