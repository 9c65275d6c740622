#pragma once
// Whole jobs against media served from a local server on 127.0.0.1: a
// sandbox, the server and the folder it serves, and the folder jobs save into.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/job.h"
#include "settings/folders.h"
#include "support/local_server.h"
#include "support/sandbox.h"

namespace vellomi::testing {

inline bool finished(jobs::Job const& j) {
  auto s = j.get_state();
  return s == "done" || s == "error" || s == "canceled";
}

struct LocalJobs : ::testing::Test {
  Sandbox box;
  LocalServer srv;
  fs::path www = box.root() / "www";
  fs::path out = box.root() / "out";

  void SetUp() override {
    fs::create_directories(www);
    srv.serve_dir(www);
    settings::reset_folders_for_tests();
  }
};

}  // namespace vellomi::testing
