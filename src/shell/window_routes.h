#pragma once
// The window and desktop routes as plain functions from the request record
// to the reply record.
#include "core/json.h"
#include "core/route.h"

namespace vellomi::shell {

// A size change from the request: missing or null is 0, a fraction is cut
// toward zero, a text must hold a whole number. Throws ValueError otherwise.
long long to_delta(Json const& body, char const* key);

// What /api/open and /api/help answer (`ok` false, `error`) when nothing was opened.
inline constexpr char OPEN_MISSING_TEXT[] = "파일을 찾을 수 없습니다. 옮겨졌거나 지워졌을 수 있습니다.";
inline constexpr char OPEN_FAILED_TEXT[] = "열 수 없습니다. 이것을 열어 줄 프로그램을 찾지 못했습니다.";
inline constexpr char HELP_MISSING_TEXT[] = "설명서 파일을 찾을 수 없습니다. 프로그램을 다시 설치해 주세요.";
inline constexpr char HELP_FAILED_TEXT[] = "설명서를 열 수 없습니다. 웹브라우저를 찾지 못했습니다.";

RouteReply route_fit(Json const& body);   // POST /api/fit
RouteReply route_pick(Json const& body);  // POST /api/pick
RouteReply route_open(Json const& body);  // POST /api/open
RouteReply route_help(Json const& body);  // POST /api/help
// POST /api/visibility {visible}: the page is shown or hidden. Throws
// ValueError unless `visible` is true or false.
RouteReply route_visibility(Json const& body);

}  // namespace vellomi::shell
