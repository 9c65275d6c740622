#pragma once
// The lists the program keeps in the data folder (the job list, the name
// index): read whole or not at all. One that cannot be read whole is moved
// aside before anything is written over it, so a damaged list is never lost
// for good, and the screen says where it went.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/json.h"
#include "settings/notices.h"

namespace vellomi::settings {

// Far beyond any real list; a bigger file counts as damaged.
inline constexpr std::uintmax_t MAX_LIST_BYTES = std::uintmax_t(64) * 1024 * 1024;
// Followed by the full path of the copy kept aside.
inline constexpr char DAMAGED_LIST_TEXT[] = "작업 목록 파일이 손상되어 따로 보관하고 새로 시작합니다: ";

// The document in `path`: nullopt when the file is missing or cannot be
// opened. A file that is no whole document (larger than `max_bytes`, not
// UTF-8, not JSON, nested deeper than MAX_JSON_DEPTH, or one `fits` refuses)
// is renamed to "{name}.damaged-{local time}" (the user's alone), a notice
// in `notices` names it, and the answer is nullopt: the caller starts anew.
std::optional<Json> read_list_document(std::filesystem::path const& path,
                                       std::function<bool(Json const&)> const& fits, ScreenNotices& notices,
                                       std::uintmax_t max_bytes = MAX_LIST_BYTES);

// Renames a damaged file beside itself under a name no other file has and
// returns that name. Throws OSError.
std::filesystem::path keep_aside(std::filesystem::path const& path);

}  // namespace vellomi::settings
