#pragma once
// A small HTTPS server on 127.0.0.1 (port 0) for tests, with a certificate
// authority made when it starts: the server's certificate names 127.0.0.1
// and localhost, and the authority's PEM file is what a client must trust.
//
//   HttpsServer srv(folder);                    // writes folder/"test-ca.pem"
//   srv.on("/check", [](Request const& r) { return Response::json("{}"); });
//   std::string u = srv.url("/check");          // "https://127.0.0.1:{port}/check"
//
// Handlers are looked up by the longest matching prefix of the path; every
// connection is answered in turn on the server's one thread and closed after
// its reply. A reply header "Content-Length" with an empty value sends the
// body with no length announced. The destructor stops the server and joins the thread.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/local_server.h"

namespace vellomi::testing {

class HttpsServer {
 public:
  using Handler = std::function<Response(Request const&)>;

  explicit HttpsServer(std::filesystem::path const& folder);
  ~HttpsServer();
  HttpsServer(HttpsServer const&) = delete;
  HttpsServer& operator=(HttpsServer const&) = delete;

  int port() const { return port_; }
  std::filesystem::path const& ca_file() const { return ca_file_; }
  // "https://127.0.0.1:{port}" followed by path; base() without a path.
  std::string url(std::string const& path) const;
  std::string base() const;

  void on(std::string const& prefix, Handler handler);
  // Requests answered so far (TLS handshakes that never sent one are not counted).
  int requests() const;
  std::vector<std::string> targets() const;
  // Requests answered so far whose target was exactly this one.
  int hits(std::string const& target) const;
  void stop();

 private:
  struct Tls;
  void loop();
  void serve(int fd);

  std::filesystem::path ca_file_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::unique_ptr<Tls> tls_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

}  // namespace vellomi::testing
