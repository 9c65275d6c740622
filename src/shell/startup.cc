#include "shell/startup.h"

#include "core/app.h"
#include "platform/instance_lock.h"
#include "platform/memory.h"
#include "server/program_context.h"
#include "server/server.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "tools/child.h"

namespace vellomi::shell {

void core_init(settings::Folders const& folders) {
  // Before any thread: a job's large buffers then go back to the system.
  platform::tune_allocator();
  // Standard streams carry UTF-8 bytes as they are on this platform; nothing to switch.
  tools::silence_child_error_dialogs();
  settings::init_folders(folders);
}

SingleInstance::SingleInstance(settings::Folders const& folders) {
  try {
    // In the data folder: only the user can write there, whatever the environment.
    lock_ = platform::InstanceLock::try_acquire(folders.data_dir, MUTEX_NAME);
  } catch (...) {
    // A lock that cannot be made counts as no other instance, but never as the only one.
    failed_ = true;
  }
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::already_running() const { return !failed_ && !lock_.has_value(); }

bool SingleInstance::only_instance() const { return lock_.has_value(); }

std::string already_running_text() {
  return std::string(APP_NAME) + "이(가) 이미 실행 중입니다.\n열려 있는 창을 사용해 주세요.";
}

void resume_interrupted_if_asked(server::ProgramContext& program) {
  try {
    Json config = program.settings().config().load();
    if (config.value("resume_interrupted", false) == true) program.manager().retry_interrupted();
  } catch (...) {
    // The jobs stay "중단됨", one click away.
  }
}

void cleanup(server::ProgramContext& program, server::Server* server) {
  try {
    program.manager().shutdown_all();
  } catch (...) {
  }
  if (server) {
    try {
      server->shutdown();
    } catch (...) {
    }
  }
}

}  // namespace vellomi::shell
