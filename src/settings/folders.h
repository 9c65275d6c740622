#pragma once
// The program's folders, from the executable's place and the environment
// (LOCALAPPDATA, HOME). A ProgramSettings reads them once; see program_settings.h.
#include <filesystem>

namespace vellomi::settings {

// The help document's name in res_dir.
inline constexpr char HELP_FILE_NAME[] = "설명서.html";

struct Folders {
  std::filesystem::path app_dir;      // real folder of the running executable
  std::filesystem::path res_dir;      // read-only resources: web, bin, help document
  std::filesystem::path web_dir;      // res_dir / "web"
  std::filesystem::path data_dir;     // $LOCALAPPDATA/Vellomi, else {home}/Vellomi
  std::filesystem::path user_bin;     // data_dir / "bin"
  std::filesystem::path config_path;  // data_dir / "config.json"
};

// Creates data_dir with its parents and keeps it the
// user's alone (failures are ignored): see keep_data_private.
void init_folders(Folders const& f);
// At every start, for what older versions or other programs left: data_dir
// and the folders in it rwx for the user only, its files rw for the user only,
// the programs in user_bin rwx for the user only.
void keep_data_private(Folders const& f);
// {home}/Downloads/Vellomi.
std::filesystem::path default_outdir();

}  // namespace vellomi::settings
