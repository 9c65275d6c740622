#pragma once
// The window program's routes as plain functions from the request record
// to the reply record: the window's size and the folder and file dialogs,
// beside the desktop buttons both programs answer.
#include <string>

#include "core/json.h"
#include "core/route.h"
#include "shell/desktop_routes.h"

namespace vellomi::shell {

// A size change from the request: missing or null is 0, a fraction is cut
// toward zero, a text must hold a whole number. Throws ValueError otherwise.
long long to_delta(Json const& body, char const* key);

RouteReply route_fit(WindowHost const& host, Json const& body);  // POST /api/fit
// POST /api/pick {initial}: one folder, from the configured download folder
// without `initial`; the dialog answers through a file in the data folder.
RouteReply route_pick(settings::ProgramSettings& settings, Json const& body);
// POST /api/pick-file {initial}: one file, "" when cancelled.
RouteReply route_pick_file(settings::Folders const& folders, Json const& body);

// The desktop routes, the window's size and the dialogs.
void add_window_routes(server::RouteTable& table, WindowHost& host, settings::ProgramSettings& settings,
                       jobs::Manager const& manager);

}  // namespace vellomi::shell
