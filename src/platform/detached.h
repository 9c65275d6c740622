#pragma once
// Starting a program that outlives this one: it is not waited for, shares no
// open handle or descriptor with this process, and has no console or
// terminal of its own. Used for the helper that installs an update after the
// program has ended.
#include <filesystem>
#include <string>
#include <vector>

namespace vellomi::platform {

// Starts `program` with `args` and this process's environment plus
// `env_additions` ("NAME=value", replacing variables of the same name).
// POSIX: a new session (setsid), standard streams on /dev/null, reparented
// at once so no zombie is ever left behind. Windows: no inherited handles,
// no console window. Throws OSError when the program cannot be started.
void start_detached(std::filesystem::path const& program, std::vector<std::string> const& args,
                    std::vector<std::string> const& env_additions);

// This process's id, and the real path of its executable file.
int current_process_id();
std::filesystem::path current_executable();

// Ends this process at once with `code`: no destructors, no handlers, no
// buffers flushed. For handing over to the helper that waits for it to end.
[[noreturn]] void end_process_now(int code);

}  // namespace vellomi::platform
