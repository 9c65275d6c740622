#pragma once
// Whole-file reads, and writes that replace a file in one step.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellomi::settings {

// Whom a written file is for: it keeps the permissions the file it replaces
// had, or it is the user's alone (the program's own files in the data folder).
enum class FileAccess { as_before, owner_only };

// A temporary file beside `target`, "{target}.{tag}.vellomi-tmp" (the name
// sweep_tmp clears away), that is removed unless committed: a failed or
// killed write never leaves a half file under the real name. Whoever writes
// the file may use path() directly or write().
class TempFile {
 public:
  // `tag` tells concurrent writers of one target apart; random when empty.
  explicit TempFile(std::filesystem::path target, std::string const& tag = {});
  ~TempFile();
  TempFile(TempFile const&) = delete;
  TempFile& operator=(TempFile const&) = delete;

  std::filesystem::path const& path() const { return path_; }
  std::filesystem::path const& target() const { return target_; }

  // Writes the whole file and flushes it to the disk; the file gets the
  // permissions the target has now, if it exists, or the user's alone when
  // asked so. Call once. Throws OSError.
  void write(std::string_view bytes, FileAccess access = FileAccess::as_before);
  // Renames the file over the target in one step. Throws OSError (the
  // temporary file is then still removed).
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  bool committed_ = false;
};

// Moves a finished file out of a private work folder to `to`: over it when
// that is a regular file (a rename replaces the entry, never writes through
// a link), else only when the name is free. False, nothing moved, when `to`
// is something else or was taken meanwhile. Throws OSError.
bool place_file(std::filesystem::path const& from, std::filesystem::path const& to);

// A TempFile written with the bytes and committed over `path`. Throws OSError.
void write_file_atomic(std::filesystem::path const& path, std::string const& bytes,
                       FileAccess access = FileAccess::as_before);

// Creates the folder with its parents when it is missing; the folder itself
// is then the user's alone (an existing one is left as it is). Failures are
// ignored: the write that follows reports them.
void create_owner_only_folder(std::filesystem::path const& folder);

// The whole file, or nullopt when it is missing or cannot be read.
std::optional<std::string> read_file_bytes(std::filesystem::path const& path);

}  // namespace vellomi::settings
