#include "server/work_pool.h"

#include <system_error>

namespace vellomi::server {

WorkPool::WorkPool(std::size_t max_threads, std::chrono::milliseconds keep)
    : max_threads_(max_threads < 1 ? 1 : max_threads), keep_(keep) {}

WorkPool::~WorkPool() {
  std::map<std::thread::id, std::thread> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    all.swap(threads_);
  }
  for (auto& [id, t] : all) t.join();
}

std::size_t WorkPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - ended_.size();
}

void WorkPool::reap_locked() {
  for (auto id : ended_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    it->second.join();  // past its last lock: ends at once
    threads_.erase(it);
  }
  ended_.clear();
}

bool WorkPool::submit(Work work) {
  std::lock_guard lock(mutex_);
  reap_locked();
  queue_.push_back(std::move(work));
  // Every waiting piece of work has a waiting thread: wake one.
  if (queue_.size() <= idle_) {
    cv_.notify_one();
    return true;
  }
  if (threads_.size() - ended_.size() >= max_threads_) return true;  // the next free thread takes it
  try {
    std::thread t([this] { run(); });
    threads_.emplace(t.get_id(), std::move(t));
    return true;
  } catch (std::system_error const&) {
    if (threads_.size() > ended_.size()) return true;
    queue_.pop_back();
    return false;
  }
}

void WorkPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      cv_.wait_for(lock, keep_, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) {
        if (!stopping_) ended_.push_back(std::this_thread::get_id());
        return;
      }
    }
    Work work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (...) {
      // Work reports its own failures; one that escapes ends only itself.
    }
    work = nullptr;  // its captures go before the next wait
    lock.lock();
  }
}

}  // namespace vellomi::server
