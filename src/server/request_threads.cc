/*
 * Serves connections on threads the pool owns and reuses. submit() queues a descriptor for a
 * waiting thread or starts a new one, which runs work() until no further connection comes. One
 * mutex guards the queue, the idle count and the thread lists.
 */
#include "server/request_threads.h"

#include <system_error>

namespace vellomi::server {

RequestThreads::RequestThreads(ServeFn serve, std::chrono::milliseconds keep)
    : serve_(std::move(serve)), keep_(keep) {}

RequestThreads::~RequestThreads() {
  std::map<std::thread::id, std::thread> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    all.swap(threads_);
  }
  // Joined without the lock, which the threads still need in order to end.
  for (auto& [id, t] : all) t.join();
}

void RequestThreads::reap_locked() {
  for (auto id : ended_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    it->second.join();  // past its last lock: ends at once
    threads_.erase(it);
  }
  ended_.clear();
}

bool RequestThreads::submit(int fd) {
  std::lock_guard lock(mutex_);
  reap_locked();
  if (stopping_) return false;
  if (idle_ > 0) {
    // Counted down here, not when the thread wakes: with one thread waiting, the first of two
    // quick submits takes idle_ to 0, so the second starts a thread.
    --idle_;
    queue_.push_back(fd);
    cv_.notify_one();
    return true;
  }
  try {
    std::thread t([this, fd] { work(fd); });
    auto id = t.get_id();
    threads_.emplace(id, std::move(t));
    return true;
  } catch (std::system_error const&) {
    return false;
  }
}

void RequestThreads::work(int fd) {
  for (;;) {
    serve_(fd);
    std::unique_lock lock(mutex_);
    ++idle_;
    if (!cv_.wait_for(lock, keep_, [&] { return stopping_ || !queue_.empty(); }) ||
        queue_.empty()) {
      --idle_;
      if (!stopping_) ended_.push_back(std::this_thread::get_id());
      return;
    }
    fd = queue_.front();
    queue_.pop_front();
  }
}

}  // namespace vellomi::server
