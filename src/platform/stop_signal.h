#pragma once
// The request to end that a terminal or a service manager sends a program
// without a window (SIGINT or SIGTERM here).
namespace vellomi::platform {

// Catches the stop requests for its lifetime. The handlers only note the
// request, so the signal mask that child processes inherit stays as it was;
// a broken pipe no longer ends the program meanwhile. Make it first thing in
// main, before any thread starts; one at a time per process.
class StopSignalHandlers {
 public:
  // Throws OSError when the handlers cannot be installed or another set is
  // already in place.
  StopSignalHandlers();
  ~StopSignalHandlers();  // puts the previous handlers back
  StopSignalHandlers(StopSignalHandlers const&) = delete;
  StopSignalHandlers& operator=(StopSignalHandlers const&) = delete;
};

// Blocks until a stop request arrives while the handlers are in place (one
// that came earlier counts) and answers its signal number. Throws
// RuntimeError when no handlers are in place.
int wait_for_stop_signal();

// True once a stop request has arrived since the handlers were put in place.
bool stop_requested();

}  // namespace vellomi::platform
