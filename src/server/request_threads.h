#pragma once
// The request threads: every connection is served on a thread of its own, so
// no request ever waits for another. A thread whose request has ended waits
// briefly for the next connection before it ends, which spares creating and
// tearing down a thread (and its stack) for every request of a busy page.
// Every thread is owned: ended ones are joined at the next submit, the rest
// when the pool is destroyed (after the requests in progress have ended).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vellomi::server {

class RequestThreads {
 public:
  using ServeFn = std::function<void(int fd)>;
  // keep: how long a finished thread waits for another connection.
  explicit RequestThreads(ServeFn serve, std::chrono::milliseconds keep = std::chrono::seconds(10));
  ~RequestThreads();
  RequestThreads(RequestThreads const&) = delete;
  RequestThreads& operator=(RequestThreads const&) = delete;

  // Hands the connection to a waiting thread, or starts a new one. Returns
  // false (the caller closes fd) only when no thread can be started.
  bool submit(int fd);

 private:
  void work(int fd);
  void reap_locked();

  ServeFn serve_;
  std::chrono::milliseconds keep_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<int> queue_;
  int idle_ = 0;  // waiting threads not yet promised a connection
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> ended_;
};

}  // namespace vellomi::server
