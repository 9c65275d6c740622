#pragma once
// A small threaded HTTP/1.1 server on 127.0.0.1 (port 0) for tests: serves a
// folder (with Range requests, as downloaders resume and probe with them),
// forces a status for a path, throttles a path, and answers custom handlers.
//
//   LocalServer srv;
//   srv.serve_dir(folder);                  // GET/HEAD of files under it
//   srv.force_status("/gone.mp4", 404);     // exact path → that status
//   srv.throttle("/big.mp4", 20000);        // bytes per second for that path
//   srv.on("/youtube/v3/", [](Request const& r) { return Response::json(...); });
//   std::string u = srv.url("/clip.mp4");   // "http://127.0.0.1:{port}/clip.mp4"
//
// Handlers are looked up by the longest matching prefix of the path (without
// the query) and run on the connection's thread. The destructor stops the
// server and joins every thread, also those in a throttled transfer.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vellomi::testing {

struct Request {
  std::string method;  // "GET", "HEAD", "POST"…
  std::string target;  // raw request target: path and query
  std::string path;    // percent-decoded path without the query
  std::map<std::string, std::string> query;    // percent-decoded parameters
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(std::string const& name) const;  // "" when absent
  std::string param(std::string const& name) const;   // "" when absent
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static Response text(std::string body, int status = 200,
                       std::string content_type = "text/plain; charset=utf-8");
  static Response json(std::string body, int status = 200);
};

class LocalServer {
 public:
  using Handler = std::function<Response(Request const&)>;

  LocalServer();
  ~LocalServer();
  LocalServer(LocalServer const&) = delete;
  LocalServer& operator=(LocalServer const&) = delete;

  int port() const { return port_; }
  // Stops serving and joins every connection thread, so what the handlers
  // refer to may end after this; the destructor does the same.
  void stop();
  // "http://127.0.0.1:{port}" followed by path (which should begin with "/").
  std::string url(std::string const& path = "/") const;

  // Serves files below root for GET and HEAD (media types by extension).
  void serve_dir(std::filesystem::path root);
  // Every request of this exact path gets the status (with a short body).
  void force_status(std::string const& path, int status);
  void clear_status(std::string const& path);
  // Bodies sent for this exact path go out at about this many bytes a second.
  void throttle(std::string const& path, std::size_t bytes_per_second);
  void clear_throttle(std::string const& path);
  // Custom handler for every path beginning with prefix.
  void on(std::string const& prefix, Handler handler);

  // Number of requests seen for this exact path, and all requests so far.
  int hits(std::string const& path) const;
  std::vector<Request> requests() const;

 private:
  void accept_loop();
  void serve_connection(int fd);
  Response answer(Request const& req, std::size_t& throttle_rate);
  bool send_all(int fd, std::string_view bytes, std::size_t rate);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::filesystem::path root_;
  std::map<std::string, int> statuses_;
  std::map<std::string, std::size_t> throttles_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> hits_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::condition_variable stop_cv_;
};

}  // namespace vellomi::testing
