#pragma once
// The threads that run route work, so that the event loop never waits on a
// route (a video-info probe, the folder picker) and no request waits for
// another while a thread can be had. Threads start on demand up to a cap;
// past it, work waits in order. A thread whose work has ended waits briefly
// for more before it ends, which spares creating one for every request of a
// busy page. Every thread is owned: ended ones are joined at the next
// submit, the rest when the pool is destroyed (after the work in progress).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vellomi::server {

class WorkPool {
 public:
  using Work = std::function<void()>;
  // max_threads: the cap; keep: how long a finished thread waits for more work.
  explicit WorkPool(std::size_t max_threads, std::chrono::milliseconds keep = std::chrono::seconds(10));
  // Runs the work already submitted, then joins every thread.
  ~WorkPool();
  WorkPool(WorkPool const&) = delete;
  WorkPool& operator=(WorkPool const&) = delete;

  // Queues the work; false (the work is dropped) only when no thread runs
  // and none can be started.
  bool submit(Work work);
  std::size_t threads() const;

 private:
  void run();
  void reap_locked();

  std::size_t max_threads_;
  std::chrono::milliseconds keep_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Work> queue_;
  std::size_t idle_ = 0;  // threads waiting for work
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> ended_;
};

}  // namespace vellomi::server
