#pragma once
// A sandbox whose update server is a local HTTPS server with a CA of its
// own (trusted through the test setting update_ca_file), and an
// installation folder that carries the installer's marker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "platform/self_update.h"
#include "support/https_server.h"
#include "support/sandbox.h"
#include "update/decision.h"

namespace vellomi::testing {

class UpdateFixture : public ::testing::Test {
 protected:
  UpdateFixture() : server(sandbox.root() / "tls") {
    set_services({});
    std::filesystem::create_directories(install_dir());
    write_file(install_dir() / platform::installer_marker_name(), "");
  }

  // The services file: the local server and its CA, plus `extra` members.
  void set_services(Json extra) {
    Json s = {{"update_base", server.base()}, {"update_ca_file", server.ca_file().string()}};
    for (auto const& [k, v] : extra.items()) s[k] = v;
    auto path = sandbox.root() / ("services-" + std::to_string(++services_serial_) + ".json");
    write_file(path, s.dump());
    sandbox.set_env("VELLOMI_SERVICES", path.string());
  }

  // The sandbox's settings as a program would have them; read again after
  // set_services, so each use asks for them anew.
  settings::ProgramSettings& program() { return sandbox.settings(); }
  settings::Folders const& folders() { return sandbox.settings().folders(); }
  settings::Services const& services() { return sandbox.settings().services(); }

  std::filesystem::path install_dir() const { return sandbox.root() / "app"; }
  update::Installation installed() const { return {false, install_dir()}; }

  // A reply the server checks let through, for the target and address given.
  Json allowed_reply(std::string const& target = "4.6.0", std::string const& path = "/dl/setup") const {
    return {{"update_available", true},
            {"latest_version", target},
            {"download", server.url(path)},
            {"sha256", std::string(64, 'a')}};
  }

  std::string update_log() const {
    auto p = sandbox.data_dir() / "update.log";
    return std::filesystem::exists(p) ? read_file(p) : std::string();
  }

  Sandbox sandbox;
  HttpsServer server;

 private:
  int services_serial_ = 0;
};

}  // namespace vellomi::testing
