#pragma once
// The file-system calls that differ between platforms: a new file written
// through to the disk, replacing a file in one step, a file's size and
// modification time, its creation time, a C stream on a path, a fresh
// private folder, and keeping an entry to its owner.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellomi::platform {

// Creates `path` (it must not exist yet), writes the bytes and flushes them
// to the disk before returning, so a crash after a later rename leaves the
// whole file. `mode` gives the new file's permissions (else the usual ones).
// On failure the file is removed again; throws OSError.
void write_new_file_durably(std::filesystem::path const& path, std::string_view bytes,
                            std::optional<std::filesystem::perms> mode = std::nullopt);

// Moves `from` over `to` in one step: a reader sees the old file or the new
// one, never neither. Throws OSError.
void replace_file(std::filesystem::path const& from, std::filesystem::path const& to);

// What tells one version of a file from the next without reading it.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(FileStamp const&) const = default;
};
// nullopt when the file is missing or cannot be examined. Follows links.
std::optional<FileStamp> file_stamp(std::filesystem::path const& path);

// Seconds since the epoch at which the entry was made: its birth time where
// the file system keeps one, else its last status change. A link itself is
// examined, not its target. nullopt when it cannot be examined.
std::optional<double> creation_time(std::filesystem::path const& path);

// std::fopen for a path of any spelling (the C library's own takes only
// narrow names, which some platforms read in a legacy code page). nullptr
// with errno set on failure.
std::FILE* open_c_file(std::filesystem::path const& path, char const* mode);

// The spelling of `path` for a C library that opens files by narrow name
// (std::fopen): UTF-8 where narrow names are UTF-8, on Windows the ANSI code
// page's. nullopt when that code page cannot spell the name.
std::optional<std::string> c_library_file_name(std::filesystem::path const& path);

// Moves `from` to `to` only when no entry has that name yet, in one step that
// never replaces nor follows what is there. False when the name is taken;
// throws OSError on other failures.
bool move_no_replace(std::filesystem::path const& from, std::filesystem::path const& to);

// Makes `path` a folder only this user may enter, or takes the one that is
// there when it is a real folder (no link) of this user; its mode is then
// set to owner-only. Throws OSError for anything else at that name.
void make_own_folder(std::filesystem::path const& path);

// Makes a new folder "{prefix}{random}" inside `parent` that only this user
// may enter, and returns it. Throws OSError.
std::filesystem::path make_private_folder(std::filesystem::path const& parent, std::string_view prefix);

// Keeps the entry to this user alone: a folder and a program (a file with an
// execute bit) get rwx for the owner only, any other file rw for the owner
// only. A symbolic link or a missing entry is left as it is. Where the
// per-user folders already keep others out by their access lists (Windows),
// nothing changes. Throws OSError.
void make_owner_only(std::filesystem::path const& path);

}  // namespace vellomi::platform
