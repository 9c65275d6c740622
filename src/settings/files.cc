/*
 * Replaces files through a temporary sibling and reads files back whole. write_file_atomic shows
 * the full order: construct a TempFile, write it, commit it. An exception from write or commit
 * unwinds through the destructor, which tries to delete the leftover, so the target changes only
 * at the rename.
 */
#include "settings/files.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "platform/files.h"
#include "settings/cleanup.h"

namespace vellomi::settings {

namespace fs = std::filesystem;

TempFile::TempFile(fs::path target, std::string const& tag) : target_(std::move(target)), path_(target_) {
  // Appended to the whole path, so the temporary file shares the target's folder and commit
  // renames within it.
  path_ += "." + (tag.empty() ? random_hex(8) : tag) + TMP_SUFFIX;
}

TempFile::~TempFile() {
  if (!committed_) unlink_retry(path_);
}

void TempFile::write(std::string_view bytes, FileAccess access) {
  // The replacement keeps the permissions the file had, unless it is the user's own.
  std::optional<fs::perms> mode;
  if (access == FileAccess::owner_only) {
    mode = fs::perms::owner_read | fs::perms::owner_write;
  } else {
    std::error_code ec;
    auto old = fs::status(target_, ec);
    if (!ec && fs::is_regular_file(old)) mode = old.permissions();
  }
  platform::write_new_file_durably(path_, bytes, mode);
}

void TempFile::commit() {
  platform::replace_file(path_, target_);
  committed_ = true;
}

void write_file_atomic(fs::path const& path, std::string const& bytes, FileAccess access) {
  TempFile temp(path);
  temp.write(bytes, access);
  temp.commit();
}

bool place_file(fs::path const& from, fs::path const& to) {
  std::error_code ec;
  // Looks at the entry itself: a link at `to` has type symlink and is refused below, even if it
  // points at a regular file.
  auto type = fs::symlink_status(to, ec).type();
  if (type == fs::file_type::regular) {
    platform::replace_file(from, to);
    return true;
  }
  if (type != fs::file_type::not_found) return false;
  return platform::move_no_replace(from, to);
}

void create_owner_only_folder(fs::path const& folder) {
  std::error_code ec;
  if (fs::exists(folder, ec) || !fs::create_directories(folder, ec)) return;
  try {
    platform::make_owner_only(folder);
  } catch (std::exception const&) {
  }
}

std::optional<std::string> read_file_bytes(fs::path const& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // In large reads: a character at a time through the stream costs more than
  // what most callers then do with the bytes.
  std::string out;
  // Only a hint; the loop reads to the end whatever the size was.
  if (auto size = fs::file_size(path, ec); !ec) out.reserve(size);
  std::vector<char> chunk(1 << 16);
  // The last short read fails yet delivers bytes, hence gcount: 70000 bytes arrive as 65536, then
  // 4464, then 0 ends the loop.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    out.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  // Reaching the end also sets failbit, so only badbit tells a real read error.
  if (in.bad()) return std::nullopt;
  return out;
}

}  // namespace vellomi::settings
