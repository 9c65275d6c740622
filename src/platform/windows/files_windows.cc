#include "platform/files.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "core/clock.h"
#include "core/errors.h"
#include "core/utf8_path.h"
#include "platform/windows/wide_text.h"

namespace vellomi::platform {

namespace fs = std::filesystem;

namespace {

std::string failure(char const* what, fs::path const& path, DWORD err) {
  return std::string(what) + " " + path_to_utf8(path) + ": " + windows::system_text(err);
}

// 100-nanosecond ticks since 1601 to nanoseconds since 1970.
std::int64_t unix_ns(FILETIME const& ft) {
  std::int64_t ticks = (std::int64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - 116444736000000000LL) * 100;
}

}  // namespace

void write_new_file_durably(fs::path const& path, std::string_view bytes, std::optional<fs::perms> mode) {
  // Permissions come from the folder's access list; the user's data folder
  // is already private to the user, so `mode` has nothing to add here.
  windows::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw OSError(failure("cannot create", path, ::GetLastError()));
  DWORD err = 0;
  std::size_t done = 0;
  while (!err && done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) err = ::GetLastError();
    done += written;
  }
  if (!err && !::FlushFileBuffers(file.get())) err = ::GetLastError();
  file.reset();
  if (err) {
    ::DeleteFileW(path.c_str());
    throw OSError(failure("cannot write", path, err));
  }
}

void replace_file(fs::path const& from, fs::path const& to) {
  // A plain rename refuses an existing target here.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw OSError(failure("cannot replace", to, ::GetLastError()));
}

std::optional<FileStamp> file_stamp(fs::path const& path) {
  // Follows links as stat does: open the target and ask the handle.
  windows::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  std::uintmax_t size = (std::uintmax_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return FileStamp{size, unix_ns(info.ftLastWriteTime)};
}

std::optional<double> creation_time(fs::path const& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // The entry itself: the attributes of a link, not of its target.
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return double(unix_ns(data.ftCreationTime)) / 1e9;
}

std::FILE* open_c_file(fs::path const& path, char const* mode) {
  // Not inherited: a child started meanwhile would hold the file open, and
  // the rename that puts it in place would fail with a sharing violation.
  std::wstring wmode = windows::widen(mode);
  if (wmode.find(L'N') == std::wstring::npos) wmode += L'N';
  return ::_wfopen(path.c_str(), wmode.c_str());
}

std::optional<std::string> c_library_file_name(fs::path const& path) {
  std::wstring const& wide = path.native();
  if (wide.empty()) return std::string();
  UINT const cp = ::GetACP();
  // UTF-8 takes neither flags nor a default character, and spells every name.
  BOOL lossy = FALSE;
  DWORD const flags = cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL* const lossy_out = cp == CP_UTF8 ? nullptr : &lossy;
  int const n = ::WideCharToMultiByte(cp, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      lossy_out);
  if (n <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(cp, flags, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, lossy_out);
  if (lossy) return std::nullopt;
  return out;
}

bool move_no_replace(fs::path const& from, fs::path const& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move refuses any existing entry.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  throw OSError(failure("cannot move", to, err));
}

void make_own_folder(fs::path const& path) {
  // The folder inherits the access list of the one it is made in.
  if (::CreateDirectoryW(path.c_str(), nullptr)) return;
  DWORD err = ::GetLastError();
  if (err != ERROR_ALREADY_EXISTS) throw OSError(failure("cannot create", path, err));
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
      (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    throw OSError(failure("cannot create", path, ERROR_ALREADY_EXISTS));
}

fs::path make_private_folder(fs::path const& parent, std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    fs::path folder = parent / path_from_utf8(std::string(prefix) + random_hex(12));
    // Inside the user's temporary folder, whose access list keeps others out.
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS || attempt >= 100) throw OSError(failure("cannot create", folder, err));
  }
}

// The data folder lives in the user's LOCALAPPDATA, whose inherited access
// list already admits only the user (and the system).
void make_owner_only(fs::path const&) {}

}  // namespace vellomi::platform
