#pragma once
// The self-update's constants, its log, version comparison and the record of
// earlier attempts (".update" in the data folder) that keeps a broken update
// from repeating at every start. Each takes the program's folders.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "settings/folders.h"

namespace vellomi::update {

inline constexpr double CHECK_TIMEOUT = 8;        // seconds for the update query
inline constexpr double DOWNLOAD_DEADLINE = 600;  // seconds for the whole installer download
inline constexpr char AUTOUPDATE_ENV[] = "VELLOMI_NO_AUTOUPDATE";
inline constexpr long MAX_UPDATE_TRIES = 2;
inline constexpr double UPDATE_COOLDOWN = 21600;  // seconds after an attempt at the same target

// A failure of the update's own steps; what() is the Korean text.
struct UpdateError : RuntimeError {
  explicit UpdateError(std::string const& text) : RuntimeError(text) {}
};

std::filesystem::path state_path(settings::Folders const& folders);  // data folder / ".update"
std::filesystem::path update_log(settings::Folders const& folders);  // data folder / "update.log"
// data folder / "setup.log", written by the installer
std::filesystem::path setup_log(settings::Folders const& folders);

// Appends "{local time}  {message}" and the platform's line end to the
// update log; a failure to write is ignored.
void log(settings::Folders const& folders, std::string_view message);

std::vector<long> ver_tuple(std::string_view v);
// True when a is lower than b ("3.0" equals "3.0.0", "4.6.0-beta" counts as 4.6.0).
bool ver_lt(std::string_view a, std::string_view b);

// A missing, unreadable or non-object file is an empty object.
Json load_state(settings::Folders const& folders);
// Replaces the file with the record; a failure is ignored.
void save_state(settings::Folders const& folders, Json const& state);

// Records one attempt at target and returns the new record.
Json note_attempt(settings::Folders const& folders, std::string const& target);
// True (and the record gone) when the running version has reached the last
// target: "설치 성공 확인 — …".
bool clear_state_if_done(settings::Folders const& folders);

}  // namespace vellomi::update
