#include "platform/in_use.h"

#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/windows/wide_text.h"

namespace vellomi::platform {
namespace {

bool open_refused(std::filesystem::path const& file) {
  // Read and write access, nothing ever written: a DLL that a process has
  // loaded refuses this, while a rename of its folder would still succeed.
  windows::Handle h(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return !h;
}

bool is_regular(std::filesystem::path const& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

}  // namespace

bool folder_in_use(std::filesystem::path const& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> probes;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::wstring name = it->path().filename().wstring();
    if (name.rfind(L"python3", 0) == 0 && name.size() > 4 &&
        ::CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".dll", 4, TRUE) == CSTR_EQUAL)
      probes.push_back(it->path());
  }
  probes.push_back(folder / L"VCRUNTIME140.dll");
  for (auto const& file : probes)
    if (is_regular(file) && open_refused(file)) return true;
  return false;
}

}  // namespace vellomi::platform
