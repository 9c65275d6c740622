// The engine without a window: for tests, benchmarks, machines without a
// display and users of a browser. Prints the page address (with the access token) first, serves
// until SIGINT or SIGTERM. VELLOMI_PORT=0 lets the system pick the port.
#include <cstdio>
#include <iostream>

#include "core/errors.h"
#include "platform/stop_signal.h"
#include "server/program_context.h"
#include "server/server.h"
#include "settings/program_settings.h"
#include "settings/services.h"
#include "shell/startup.h"
#include "shell/window_host.h"
#include "shell/desktop_routes.h"

int main() {
  using namespace vellomi;
  platform::StopSignalHandlers stop_handlers;
  // Read once: folders and service settings hold for the whole run.
  settings::ProgramSettings program_settings;
  shell::core_init(program_settings.folders());
  shell::SingleInstance instance(program_settings.folders());
  if (instance.already_running()) {
    std::cerr << shell::already_running_text() << std::endl;
    return 0;
  }
  // No window here; the page's visibility is still told. Outlives the routes.
  shell::WindowHost window;
  server::ProgramContext program(program_settings);
  server::Served served;
  try {
    server::ServeOptions options;
    if (auto port = settings::engine_port()) options.port = *port;
    auto routes = program.routes();
    // The same desktop buttons as the window program; folders are typed.
    shell::add_windowless_routes(routes, window, program_settings, program.manager());
    served = server::serve(program_settings, std::move(routes), options);
  } catch (std::exception const& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  // Standard output belongs to whoever started the program: the token may go there.
  std::cout << served.page_address() << std::endl;
  shell::resume_interrupted_if_asked(program);
  platform::wait_for_stop_signal();
  shell::cleanup(program, served.server.get());
  return 0;
}
