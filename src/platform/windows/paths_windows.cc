/*
 * Finds the program's folder, the home folder and the temporary folder, each by trying sources in
 * order until one answers. For home and temp, environment variables come before the system calls,
 * and a fixed path is the last resort.
 */
#include "platform/paths.h"

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <system_error>

#include "core/utf8_path.h"
#include "platform/environment.h"

namespace vellomi::platform {
namespace {

std::filesystem::path known_folder(KNOWNFOLDERID const& id) {
  wchar_t* path = nullptr;
  std::filesystem::path out;
  if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path) out = path;
  ::CoTaskMemFree(path);
  return out;
}

// Unset and empty variables look the same to callers, so both fall through to the next source.
std::string env(char const* name) { return environment_value(name).value_or(""); }

}  // namespace

std::filesystem::path executable_dir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) break;
    // A result equal to the buffer size means the path was cut: 260 of 260 doubles the buffer to
    // 520 and asks again.
    if (n < buf.size()) {
      buf.resize(n);
      std::error_code ec;
      std::filesystem::path exe(buf);
      auto real = std::filesystem::weakly_canonical(exe, ec);
      return (ec ? exe : real).parent_path();
    }
    buf.resize(buf.size() * 2);
  }
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

std::filesystem::path home_dir() {
  // HOME is honoured first, as everywhere, so a test sandbox reaches the same folders.
  std::string home = env("HOME");
  if (!home.empty()) return path_from_utf8(home);
  std::string profile = env("USERPROFILE");
  if (!profile.empty()) return path_from_utf8(profile);
  auto folder = known_folder(FOLDERID_Profile);
  return folder.empty() ? std::filesystem::path(L"C:\\") : folder;
}

std::filesystem::path temp_dir() {
  for (char const* name : {"TMPDIR", "TMP", "TEMP"}) {
    std::string dir = env(name);
    if (!dir.empty()) return path_from_utf8(dir);
  }
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n > 0 && n < MAX_PATH + 2) {
    std::filesystem::path out(std::wstring(buf, n));
    return out.has_filename() ? out : out.parent_path();
  }
  return L"C:\\Windows\\Temp";
}

// Named kernel objects need no folder; the per-user temporary folder is private already.
std::filesystem::path runtime_dir() { return temp_dir(); }

}  // namespace vellomi::platform
