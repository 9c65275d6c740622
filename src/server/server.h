#pragma once
// The local HTTP server: 127.0.0.1 from port 8777. Every /api/ request must
// carry this start's access token; the page learns it from the fragment of
// its own address, which never reaches a server or a log.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/http_types.h"
#include "server/route_table.h"
#include "settings/program_settings.h"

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
  std::string url;    // "http://{host}:{port}/"
  std::string token;  // this start's access token

  // The address the page opens: "http://{host}:{port}/#t={token}".
  std::string page_address() const { return url + "#t=" + token; }
};

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = FIRST_PORT;  // 0: one the system picks
  std::optional<std::filesystem::path> web_dir;  // default: the web folder of the settings' folders
  std::optional<std::filesystem::path> help_file;  // default: the help document there
  std::string token;  // empty: a new random one
  ConnectionLimits limits;
};

// 256 random bits from the system's generator, as 64 hexadecimal digits.
std::string new_access_token();

// Creates the download folder configured in `settings`, sweeps its
// leftovers, starts the sweep of the engine's unpack folders, binds the first
// free port of up to PORT_TRIES from `port` and serves on threads of its own.
// Throws RuntimeError(NO_PORT_TEXT) when no port is free.
Served serve(settings::ProgramSettings& settings, RouteTable routes, ServeOptions options);
Served serve(settings::ProgramSettings& settings, RouteTable routes, std::string const& host = "127.0.0.1",
             int port = FIRST_PORT, std::optional<std::filesystem::path> web_dir = std::nullopt);

}  // namespace vellomi::server
