#include "server/request_threads.h"

#include <system_error>
#include <thread>

namespace vellomi::server {

RequestThreads::RequestThreads(ServeFn serve, std::chrono::milliseconds keep)
    : state_(std::make_shared<State>()) {
  state_->serve = std::move(serve);
  state_->keep = keep;
}

bool RequestThreads::submit(int fd) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->idle > 0) {
      --state_->idle;
      state_->queue.push_back(fd);
      state_->cv.notify_one();
      return true;
    }
  }
  try {
    // Detached: a request thread never keeps the process alive.
    std::thread(work, state_, fd).detach();
    return true;
  } catch (std::system_error const&) {
    return false;
  }
}

void RequestThreads::work(std::shared_ptr<State> state, int fd) {
  for (;;) {
    state->serve(fd);
    std::unique_lock lock(state->mutex);
    ++state->idle;
    if (!state->cv.wait_for(lock, state->keep, [&] { return !state->queue.empty(); })) {
      --state->idle;
      return;
    }
    fd = state->queue.front();
    state->queue.pop_front();
  }
}

}  // namespace vellomi::server
