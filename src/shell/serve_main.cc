// The engine without a window: for tests, benchmarks and machines without a
// display. Prints the page address first, serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "core/errors.h"
#include "server/program_context.h"
#include "server/server.h"
#include "shell/startup.h"

namespace {

int g_stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  char byte = 1;
  [[maybe_unused]] auto n = ::write(g_stop_pipe[1], &byte, 1);
}

// A handler that only writes to a pipe leaves the signal mask alone, so the
// child processes started later see SIGTERM as usual.
void install_stop_handlers() {
  if (::pipe(g_stop_pipe) != 0) std::abort();
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void wait_for_stop() {
  char byte;
  while (::read(g_stop_pipe[0], &byte, 1) < 0) {
  }
}

}  // namespace

int main() {
  using namespace vellomi;
  install_stop_handlers();
  shell::core_init();
  if (shell::already_running()) {
    std::cerr << shell::already_running_text() << std::endl;
    return 0;
  }
  server::ProgramContext program;
  server::Served served;
  try {
    served = server::serve(program.routes());
  } catch (std::exception const& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  std::cout << served.url << std::endl;
  wait_for_stop();
  shell::cleanup(program, served.server.get());
  return 0;
}
