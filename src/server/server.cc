#include "server/server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "server/handler.h"
#include "server/http_transport.h"
#include "platform/listen_socket.h"
#include "server/request_threads.h"
#include "settings/cleanup.h"
#include "settings/config.h"
#include "settings/folders.h"

namespace vellomi::server {

namespace fs = std::filesystem;

struct Server::State {
  std::unique_ptr<platform::ListenSocket> socket;
  std::unique_ptr<RequestThreads> threads;
  std::string host;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::thread serve_thread;
  std::thread sweep_thread;  // the start-up sweep of the engine's unpack folders

  // Stops accepting, then joins the serve loop, the request threads (after
  // the requests in progress) and the start-up sweep.
  void stop() {
    if (!stopping.exchange(true)) socket->wake();
    wait_ended();
    if (serve_thread.joinable()) serve_thread.join();
    threads.reset();
    if (sweep_thread.joinable()) sweep_thread.join();
  }

  void serve_forever() {
    for (;;) {
      int fd = socket->accept_next();
      if (fd < 0) break;
      // No thread to be had: drop this connection, serve the next.
      if (!threads->submit(fd)) platform::close_connection(fd);
    }
    socket->close();  // frees the port before anyone waiting hears of the end
    std::lock_guard lock(mutex);
    ended = true;
    ended_cv.notify_all();
  }

  void wait_ended() {
    std::unique_lock lock(mutex);
    ended_cv.wait(lock, [this] { return ended; });
  }
};

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { shutdown(); }

void Server::shutdown() {
  std::lock_guard lock(stop_mutex_);
  state_->stop();
}

int Server::port() const { return state_->port; }
std::string const& Server::host() const { return state_->host; }

namespace {

// Leftovers of the last run; none of this may stop start-up.
void prepare_download_folder() {
  fs::path outdir;
  try {
    Json config = settings::load_config();
    if (config.contains("outdir") && config["outdir"].is_string()) outdir = config["outdir"].get<std::string>();
  } catch (...) {
    return;
  }
  if (outdir.empty()) return;
  std::error_code ec;
  fs::create_directories(outdir, ec);  // the download that needs it reports the problem
  try {
    settings::sweep_tmp(outdir);
  } catch (...) {
  }
}

std::unique_ptr<platform::ListenSocket> bind_first_free(std::string const& host, int port) {
  if (port == 0) {
    try {
      return platform::ListenSocket::server_bind(host, 0);
    } catch (OSError const&) {
      throw RuntimeError(NO_PORT_TEXT);
    }
  }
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

Served serve(RouteTable routes, std::string const& host, int port, std::optional<fs::path> web_dir) {
  prepare_download_folder();
  auto state = std::make_shared<Server::State>();
  state->socket = bind_first_free(host, port);
  state->host = host;
  state->port = state->socket->port();
  auto handler = std::make_shared<Handler const>(std::move(routes),
                                                 web_dir ? *web_dir : settings::folders().web_dir, state->port);
  RequestFn handle = [handler](RequestHead const& head, BodyReader const& read_body) {
    return handler->handle(head, read_body);
  };
  state->threads = std::make_unique<RequestThreads>([handle](int fd) { serve_connection(fd, handle); });

  state->serve_thread = std::thread([raw = state.get()] { raw->serve_forever(); });
  state->sweep_thread = std::thread([] {
    try {
      settings::sweep_ytdlp_temp();
    } catch (...) {
    }
  });

  std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return {std::make_unique<Server>(state), "http://" + shown_host + ":" + std::to_string(state->port) + "/"};
}

}  // namespace vellomi::server
