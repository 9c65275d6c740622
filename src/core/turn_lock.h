#pragma once
// A lock that a waiter gives up on when its stop is requested, built on a
// mutex and a condition variable (the sanitizer of this tool chain sees
// through these, unlike the standard timed mutex's waits). Meets Lockable,
// so std::unique_lock works with it.
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vellomi {

class TurnLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> g(mutex_);
    cv_.wait(g, [&] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard<std::mutex> g(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  // Waits for the lock until it is free or `stop` is requested; false (not
  // held) when the stop came first.
  bool lock_unless_stopped(std::stop_token const& stop) {
    std::unique_lock<std::mutex> g(mutex_);
    if (!cv_.wait(g, stop, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;  // the one kind whose waits take a stop token
  bool held_ = false;
};

}  // namespace vellomi
