#pragma once
// A lock that a waiter can give up on after a while, built on a mutex and a
// condition variable (the standard timed mutex's timed wait is invisible to the
// thread sanitizer of this tool chain, which then reports every unlock).
// Meets TimedLockable, so std::unique_lock works with it.
#include <chrono>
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
  template <class Rep, class Period>
  bool try_lock_for(std::chrono::duration<Rep, Period> const& wait) {
    std::unique_lock<std::mutex> g(mutex_);
    if (!cv_.wait_for(g, wait, [&] { return !held_; })) return false;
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
