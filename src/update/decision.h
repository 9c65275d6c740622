#pragma once
// Whether the program may replace itself at this start: the local checks
// (no network), the query to the update server, the server checks, and the
// one-time notice that tells the user to install by hand. Each takes the
// part of the program's settings it reads: the folders for the record and
// the log, the services for the server, the configuration for auto_update.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "settings/program_settings.h"

namespace vellomi::update {

// What the local checks look at besides settings and state; tests name
// their own.
struct Installation {
  bool development_run = true;   // a build run, not the packaged program
  std::filesystem::path folder;  // where the installer's marker would be
};
// The running program's: a build option tells packaged builds apart (or,
// where packages carry one, their marker beside the program); the folder is
// app_dir, the running executable's.
Installation this_installation(settings::Folders const& folders);
// The same for a program in `folder`.
Installation installation_in(std::filesystem::path const& folder);

// The first local reason against an update, in order; nullopt when the
// server may be asked. only_instance is the start-up's single-instance flag.
std::optional<std::string> local_block_reason(settings::ProgramSettings& settings, std::optional<bool> only_instance);
std::optional<std::string> local_block_reason(settings::ProgramSettings& settings, std::optional<bool> only_instance,
                                              Installation const& where);

// The update query's reply object; an empty object on any failure (logged).
Json check(settings::ProgramSettings const& settings, double timeout = 0);

// The integrity hash of the reply, trimmed and lower-cased, or "".
std::string sha_of(Json const& reply);
// The first reason of the twelve server checks; the eleventh turns the
// state dead before it answers.
std::optional<std::string> server_block_reason(settings::ProgramSettings const& settings, Json const& reply);
// Where the user can fetch the installer by hand.
std::string manual_url(settings::Services const& services, Json const& reply);
// The manual-install notice when it is due, at most once per target.
std::optional<std::string> pending_notice(settings::ProgramSettings const& settings, Json const& reply);

// True when the local reason only says the installer did not install this
// program, on a system whose package manager updates it: the server may
// still be asked, for package_notice.
bool package_update_only(settings::Services const& services, std::string const& reason);
// "새 버전 v{target} 이(가) 나왔습니다.\n패키지 관리자로 업데이트해 주세요."
// (and the reply's notice) when the server offers a newer version; at most
// once per target, like pending_notice.
std::optional<std::string> package_notice(settings::Folders const& folders, Json const& reply);

}  // namespace vellomi::update
