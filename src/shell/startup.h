#pragma once
// Start-up and shutdown steps shared by the program and its headless twin.
#include <optional>
#include <string>

#include "platform/instance_lock.h"
#include "settings/folders.h"

namespace vellomi::server {
class ProgramContext;
class Server;
}

namespace vellomi::shell {

inline constexpr char MUTEX_NAME[] = "vellomi_single_instance";

// Once per process, with the program's settings built and before the
// single-instance check: child-process flags and their data folder created.
void core_init(settings::Folders const& folders);

// The per-user single-instance lock, in the data folder (so every start of
// this user finds it, whatever its environment), taken when built and held
// while this lives: `main` keeps it to the end.
class SingleInstance {
 public:
  explicit SingleInstance(settings::Folders const& folders);
  ~SingleInstance();
  SingleInstance(SingleInstance const&) = delete;
  SingleInstance& operator=(SingleInstance const&) = delete;

  // Another instance holds the lock (a lock that cannot be made counts as none).
  bool already_running() const;
  // This process holds the lock.
  bool only_instance() const;

 private:
  std::optional<platform::InstanceLock> lock_;
  bool failed_ = false;
};

// "{app_name}이(가) 이미 실행 중입니다.\n열려 있는 창을 사용해 주세요."
std::string already_running_text();

// With `resume_interrupted` set in the program's configuration, queues again the jobs the last run left
// "중단됨". Called once the server is up.
void resume_interrupted_if_asked(server::ProgramContext& program);

// Cancels every job and kills its process tree, then stops the server and
// joins its threads. Safe to run twice and from two threads at once.
void cleanup(server::ProgramContext& program, server::Server* server);

}  // namespace vellomi::shell
