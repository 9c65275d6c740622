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
#include <mutex>

#include "support/local_server.h"

namespace vellomi::testing {

class HeldReply {
 public:
  HeldReply() = default;
  ~HeldReply() { release(); }
  HeldReply(HeldReply const&) = delete;
  HeldReply& operator=(HeldReply const&) = delete;

  LocalServer::Handler handler() {
    return [this](Request const&) {
      std::unique_lock lock(mu_);
      ++held_;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::minutes(10), [this] { return released_; });
      return Response::text("late", 200);
    };
  }
  // Waits (up to `seconds`) until a request is being held.
  bool wait_for_request(double seconds = 30) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return held_ > 0; });
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

}  // namespace vellomi::testing
