#pragma once
// The local HTTP server: 127.0.0.1 from port 8777, one thread per request.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/route_table.h"

namespace vellomi::server {

inline constexpr int FIRST_PORT = 8777;
inline constexpr int PORT_TRIES = 30;
inline constexpr char NO_PORT_TEXT[] = "사용 가능한 포트를 찾지 못했습니다.";

class Server {
 public:
  struct State;
  explicit Server(std::shared_ptr<State> state);
  // The same as shutdown().
  ~Server();
  Server(Server const&) = delete;
  Server& operator=(Server const&) = delete;

  // Stops accepting, lets the requests in progress end and joins every
  // thread of the server. Safe to call more than once, from any thread.
  void shutdown();
  int port() const;
  std::string const& host() const;

 private:
  std::shared_ptr<State> state_;
  std::mutex stop_mutex_;
};

struct Served {
  std::unique_ptr<Server> server;
  std::string url;  // "http://{host}:{port}/"
};

// Creates the configured download folder, sweeps its leftovers, starts the
// sweep of the engine's unpack folders, binds the first free port of up to
// PORT_TRIES from `port` (port 0: one the system picks) and serves on a
// thread of its own. web_dir defaults to the program's web folder. Throws
// RuntimeError(NO_PORT_TEXT) when no port is free.
Served serve(RouteTable routes, std::string const& host = "127.0.0.1", int port = FIRST_PORT,
             std::optional<std::filesystem::path> web_dir = std::nullopt);

}  // namespace vellomi::server
