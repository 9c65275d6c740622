#pragma once
// Start-up and shutdown steps shared by the program and its headless twin.
#include <optional>
#include <string>

namespace vellomi::server {
class ProgramContext;
class Server;
}

namespace vellomi::shell {

inline constexpr char MUTEX_NAME[] = "vellomi_single_instance";

// Once per process, before the single-instance check: child-process flags
// and the folders (DATA_DIR created).
void core_init();

// True when another instance holds the per-user lock (in the data folder, so
// every start of this user finds it, whatever its environment). This process
// keeps the lock for its whole life when it got it.
bool already_running();
// Absent until already_running() has run; true only when this process holds the lock.
std::optional<bool> only_instance();

// "{app_name}이(가) 이미 실행 중입니다.\n열려 있는 창을 사용해 주세요."
std::string already_running_text();

// With `resume_interrupted` set, queues again the jobs the last run left
// "중단됨". Called once the server is up.
void resume_interrupted_if_asked(server::ProgramContext& program);

// Cancels every job and kills its process tree, then stops the server and
// joins its threads. Safe to run twice and from two threads at once.
void cleanup(server::ProgramContext& program, server::Server* server);

}  // namespace vellomi::shell
