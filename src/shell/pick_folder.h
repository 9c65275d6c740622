#pragma once
// Choosing a folder or a file in a native dialog that runs in a second process of the
// program, so it never collides with the main window's UI loop. The answer
// comes back through a UTF-8 result file in the data folder.
#include <filesystem>
#include <string>

namespace vellomi::shell {

inline constexpr char PICK_FOLDER_ARG[] = "--pick-folder";
inline constexpr char PICK_DIALOG_TITLE[] = "저장 폴더 선택";
inline constexpr char PICK_FILE_ARG[] = "--pick-file";
inline constexpr char PICK_FILE_TITLE[] = "쿠키 파일 선택";
inline constexpr double PICK_TIMEOUT = 300.0;

struct PickOptions {
  std::filesystem::path program;  // empty: this program itself
  double timeout = PICK_TIMEOUT;
};

// The chosen folder, "" when nothing was chosen or anything failed. The
// result file, in `data_dir` (the program's data folder), never outlives the call.
std::string pick_folder(std::filesystem::path const& data_dir, std::string const& initial,
                        PickOptions const& options = {});

// The same for one existing file (the cookies file); `initial` is a file or
// the folder to start in.
std::string pick_file(std::filesystem::path const& data_dir, std::string const& initial,
                      PickOptions const& options = {});

// data_dir / "_pick_{hex8}.txt" with a fresh random {hex8}.
std::filesystem::path pick_result_path(std::filesystem::path const& data_dir);

}  // namespace vellomi::shell
