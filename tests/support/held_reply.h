#pragma once
// A handler for LocalServer that holds every request without answering
// until released (or, as a last resort, for ten minutes): a server that
// never replies, for the tests of stop requests and shutdown.
//
//   HeldReply held;                        // declare after the server: released first
//   server.on("/slow", held.handler());
//   held.wait_for_request();               // a request is being held now
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/local_server.h"

namespace vellomi::testing {

class HeldReply {
 public:
  HeldReply() = default;
  ~HeldReply() { release(); }
  HeldReply(HeldReply const&) = delete;
  HeldReply& operator=(HeldReply const&) = delete;

  // The handler shares the state, so a held request may end after this
  // object (the server keeps the handler until it stops).
  LocalServer::Handler handler() {
    return [state = state_](Request const&) {
      std::unique_lock lock(state->mu);
      ++state->held;
      state->cv.notify_all();
      state->cv.wait_for(lock, std::chrono::minutes(10), [&] { return state->released; });
      return Response::text("late", 200);
    };
  }
  // Waits (up to `seconds`) until a request is being held.
  bool wait_for_request(double seconds = 30) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return state_->held > 0; });
  }
  void release() {
    {
      std::lock_guard lock(state_->mu);
      state_->released = true;
    }
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int held = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vellomi::testing
