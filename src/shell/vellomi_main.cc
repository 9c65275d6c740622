// The program: the folder-picker mode, or the application with its window.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/app.h"
#include "platform/dialogs.h"
#include "platform/instance_lock.h"
#include "platform/notifier.h"
#include "server/program_context.h"
#include "server/server.h"
#include "settings/program_settings.h"
#include "settings/services.h"
#include "shell/job_notices.h"
#include "shell/startup.h"
#include "shell/update_gate.h"
#include "shell/window_host.h"
#include "shell/window_routes.h"

int main(int argc, char** argv) {
  using namespace vellomi;
  if (argc > 1 && std::strcmp(argv[1], "--pick-folder") == 0) return shell::pick_folder_subcommand(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--pick-file") == 0) return shell::pick_file_subcommand(argc, argv);

#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Read once: folders and service settings hold for the whole run.
  settings::ProgramSettings program_settings;
  shell::core_init(program_settings.folders());
  shell::SingleInstance instance(program_settings.folders());
  if (instance.already_running()) {
    // The running program opens its page again; where it cannot be asked, say that it runs.
    if (!platform::ask_instance_to_show(shell::MUTEX_NAME))
      platform::show_info_box(APP_NAME, shell::already_running_text());
    return 0;
  }

  // No display at all: nothing could show the screen, not even a browser.
  // Say so before serving, so whoever started the program can start the
  // engine alone instead (and no address of a server that ends is printed).
  if (!platform::ui_available()) {
    std::cerr << platform::NO_DISPLAY_TEXT << std::endl;
    return 1;
  }

  // The program's own update comes before anything of it runs; it never
  // keeps the program from starting (a hand-off to the installer ends it here).
  try {
    shell::run_gate(instance.only_instance(), shell::real_updater(program_settings));
  } catch (...) {
  }

  // Outlive the jobs that report to them and the routes that use them:
  // declared before the program context.
  shell::WindowHost window;
  auto notifier = platform::desktop_notifier();
  // Only a window in the background, or a page out of view, asks for notices.
  shell::JobNotices notices(*notifier, [&window] { return window.user_is_looking(); });
  server::ProgramContext program(program_settings, {.standalone_engine_at_start = true});
  shell::subscribe_job_ends(program.manager(), notices);
  server::Served served;
  try {
    auto routes = program.routes();
    shell::add_window_routes(routes, window, program_settings, program.manager());
    server::ServeOptions options;
    if (auto port = settings::engine_port()) options.port = *port;
    served = server::serve(program_settings, std::move(routes), options);
  } catch (std::exception const& e) {
    platform::show_info_box(APP_NAME, e.what());
    return 1;
  }

  // Standard output belongs to whoever started the program: the token may go there.
  std::string const address = served.page_address();
  std::cout << address << std::endl;
  shell::resume_interrupted_if_asked(program);
  auto* srv = served.server.get();
  bool shown = false;
  try {
    shown = shell::run_main_window(window, program_settings.folders().data_dir, address,
                                   [&program, srv] { shell::cleanup(program, srv); });
  } catch (...) {
    shown = false;
  }
  if (!shown) {
    try {
      shell::run_fallback(address);
    } catch (std::exception const& e) {
      shell::cleanup(program, srv);
      std::cerr << e.what() << std::endl;
      return 1;
    }
  }
  shell::cleanup(program, srv);
  return 0;
}
