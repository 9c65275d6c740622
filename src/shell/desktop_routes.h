#pragma once
// The desktop buttons both programs answer (/api/open, /api/help,
// /api/visibility), and what the engine without a window answers for the
// window's own (/api/fit, /api/pick, /api/pick-file). Nothing here reaches
// the window or a dialog, so the engine without one links neither.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/route.h"
#include "settings/program_settings.h"

namespace vellomi::jobs {
class Manager;
}
namespace vellomi::server {
class RouteTable;
}

namespace vellomi::shell {

class WindowHost;

// What /api/open and /api/help answer (`ok` false, `error`) when nothing was opened.
inline constexpr char OPEN_MISSING_TEXT[] = "파일을 찾을 수 없습니다. 옮겨졌거나 지워졌을 수 있습니다.";
inline constexpr char OPEN_FAILED_TEXT[] = "열 수 없습니다. 이것을 열어 줄 프로그램을 찾지 못했습니다.";
inline constexpr char HELP_MISSING_TEXT[] = "설명서 파일을 찾을 수 없습니다. 프로그램을 다시 설치해 주세요.";
inline constexpr char HELP_FAILED_TEXT[] = "설명서를 열 수 없습니다. 웹브라우저를 찾지 못했습니다.";
inline constexpr char OPEN_REFUSED_TEXT[] =
    "저장 폴더 안에 받은 파일과 폴더만 열 수 있습니다. 이 항목은 열지 않았습니다.";
// Followed by the path, so a user without a desktop still learns where it is.
inline constexpr char OPEN_NO_DESKTOP_TEXT[] = "데스크톱 화면이 없는 컴퓨터라 파일 관리자를 열 수 없습니다. 위치: ";
inline constexpr char HELP_NO_DESKTOP_TEXT[] =
    "데스크톱 화면이 없는 컴퓨터라 설명서를 띄울 수 없습니다. 이 화면 주소 끝에 /help 를 붙여 열어 주세요.";
inline constexpr char PICK_NO_WINDOW_TEXT[] =
    "브라우저 모드에서는 폴더 고르기 창을 띄울 수 없습니다. 저장 폴더 칸에 폴더 경로를 직접 적어 주세요.";
inline constexpr char PICK_FILE_NO_WINDOW_TEXT[] =
    "브라우저 모드에서는 파일 고르기 창을 띄울 수 없습니다. 쿠키 파일 칸에 파일 경로를 직접 적어 주세요.";
// Where the help document is served as a page of its own.
inline constexpr char HELP_PAGE[] = "/help";

// What /api/fit answers with no window to fit.
inline constexpr char NO_WINDOW_TEXT[] = "창이 없습니다(브라우저 모드).";

// The request's text member `key`, else the download folder of `config`.
std::string path_or_outdir(settings::ConfigFile& config, Json const& body, char const* key);

// POST /api/open: files only inside `download_folders` and the configured one.
RouteReply route_open(settings::ConfigFile& config, Json const& body,
                      std::vector<std::filesystem::path> const& download_folders);
RouteReply route_open(settings::ConfigFile& config, Json const& body);  // the configured download folder only
// POST /api/help: the help document among the program's resources.
RouteReply route_help(settings::Folders const& folders, Json const& body);
// POST /api/visibility {visible}: the page is shown or hidden. Throws
// ValueError unless `visible` is true or false.
RouteReply route_visibility(WindowHost& host, Json const& body);

// The engine without a window: the folder and the file are typed, and there
// is no window to fit.
RouteReply route_pick_without_window(Json const& body);
RouteReply route_pick_file_without_window(Json const& body);
RouteReply route_fit_without_window(Json const& body);

// /api/open, /api/help and /api/visibility; a file may be shown when it lies
// in a download folder of the manager's jobs or the one configured in
// `settings` (only that one without a manager).
void add_desktop_routes(server::RouteTable& table, WindowHost& host, settings::ProgramSettings& settings,
                        jobs::Manager const* manager);
// Those, and the window's own routes as the engine without a window answers them.
void add_windowless_routes(server::RouteTable& table, WindowHost& host, settings::ProgramSettings& settings,
                           jobs::Manager const& manager);

}  // namespace vellomi::shell
