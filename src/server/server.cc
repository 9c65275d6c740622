/*
 * Starts and stops the HTTP server. serve() readies the download folder, binds a port, builds the
 * handler and the transport, and returns the server with its address and token. Shutting down, by
 * call or by destruction, goes through State::stop, which ends the transport and then joins the
 * sweep thread.
 */
#include "server/server.h"

#include <array>
#include <cstddef>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/listen_socket.h"
#include "platform/random.h"
#include "server/handler.h"
#include "server/http_transport.h"
#include "settings/cleanup.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings/folders.h"

namespace vellomi::server {

namespace fs = std::filesystem;

struct Server::State {
  std::unique_ptr<HttpTransport> transport;
  std::string host;
  int port = 0;
  std::thread sweep_thread;  // the start-up sweep of the engine's unpack folders

  // Stops accepting, lets the requests in progress end, then joins the
  // transport's threads and the start-up sweep.
  void stop() {
    if (transport) transport->stop();
    if (sweep_thread.joinable()) sweep_thread.join();
  }
};

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { shutdown(); }

void Server::shutdown() {
  // The destructor comes here too, so a second stop is normal: the lock makes it wait for the
  // first, after which the sweep thread is no longer joinable.
  std::lock_guard lock(stop_mutex_);
  state_->stop();
}

int Server::port() const { return state_->port; }
std::string const& Server::host() const { return state_->host; }

std::string new_access_token() {
  std::array<std::byte, 32> bytes;
  platform::fill_random(bytes);
  return to_hex(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

namespace {

// Leftovers of the last run; none of this may stop start-up.
void prepare_download_folder(settings::ConfigFile& config_file) {
  fs::path outdir;
  try {
    Json config = config_file.load();
    if (config.contains("outdir") && config["outdir"].is_string()) outdir = path_from_utf8(config["outdir"].get<std::string>());
  } catch (...) {
    return;
  }
  // A missing outdir, or one that is not a string, leaves the path empty, and nothing is created
  // or swept.
  if (outdir.empty()) return;
  std::error_code ec;
  fs::create_directories(outdir, ec);  // the download that needs it reports the problem
  try {
    settings::sweep_tmp(outdir);
  } catch (...) {
  }
}

std::unique_ptr<platform::ListenSocket> bind_first_free(std::string const& host, int port) {
  // Port 0 lets the system choose a free port, so one attempt is enough.
  if (port == 0) {
    try {
      return platform::ListenSocket::server_bind(host, 0);
    } catch (OSError const&) {
      throw RuntimeError(NO_PORT_TEXT);
    }
  }
  // From port 8000 the tries are 8000, 8001 and so on, up to 8000 + PORT_TRIES - 1.
  for (int i = 0; i < PORT_TRIES; ++i) {
    try {
      return platform::ListenSocket::server_bind(host, port + i);
    } catch (OSError const&) {
      // taken (or out of range): try the next one
    }
  }
  throw RuntimeError(NO_PORT_TEXT);
}

}  // namespace

Served serve(settings::ProgramSettings& settings, RouteTable routes, ServeOptions options) {
  prepare_download_folder(settings.config());
  auto state = std::make_shared<Server::State>();
  auto listener = bind_first_free(options.host, options.port);
  state->host = options.host;
  // Read from the listener before it moves into the transport: the port may differ from
  // options.port, and the handler and the address need the real one.
  state->port = listener->port();
  std::string token = options.token.empty() ? new_access_token() : options.token;
  auto handler = std::make_shared<Handler const>(
      std::move(routes), options.web_dir ? *options.web_dir : settings.folders().web_dir, state->port, token,
      options.help_file ? *options.help_file : settings.folders().res_dir / path_from_utf8(settings::HELP_FILE_NAME));
  state->transport = std::make_unique<HttpTransport>(std::move(listener), std::move(handler), options.limits);
  // On its own thread, so a slow sweep does not delay the start. The catch is needed because an
  // exception leaving a thread ends the program.
  state->sweep_thread = std::thread([] {
    try {
      settings::sweep_ytdlp_temp();
    } catch (...) {
    }
  });

  std::string shown_host = contains(options.host, ":") ? "[" + options.host + "]" : options.host;
  Served served;
  served.server = std::make_unique<Server>(state);
  served.url = "http://" + shown_host + ":" + std::to_string(state->port) + "/";
  served.token = std::move(token);
  return served;
}

Served serve(settings::ProgramSettings& settings, RouteTable routes, std::string const& host, int port,
             std::optional<fs::path> web_dir) {
  return serve(settings, std::move(routes),
               ServeOptions{.host = host, .port = port, .web_dir = std::move(web_dir)});
}

}  // namespace vellomi::server
