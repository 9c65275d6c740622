#pragma once
// The request threads: every connection is served on a thread of its own, so
// no request ever waits for another. A thread whose request has ended waits
// briefly for the next connection before it ends, which spares creating and
// tearing down a thread (and its stack) for every request of a busy page.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vellomi::server {

class RequestThreads {
 public:
  using ServeFn = std::function<void(int fd)>;
  // keep: how long a finished thread waits for another connection.
  explicit RequestThreads(ServeFn serve, std::chrono::milliseconds keep = std::chrono::seconds(10));

  // Hands the connection to a waiting thread, or starts a new detached one.
  // Returns false (the caller closes fd) only when no thread can be started.
  bool submit(int fd);

 private:
  struct State {
    ServeFn serve;
    std::chrono::milliseconds keep;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<int> queue;
    int idle = 0;  // waiting threads not yet promised a connection
  };
  static void work(std::shared_ptr<State> state, int fd);
  std::shared_ptr<State> state_;
};

}  // namespace vellomi::server
