#pragma once
// What the tool-install tests build and look at: the fake tool standing in
// for a downloaded program, an archive holding it, and a folder's contents.
#include <zip.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/sandbox.h"

namespace vellomi::testing {

// The fake-tool program CMake builds beside the tests.
inline std::filesystem::path fake_tool() { return std::filesystem::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool"; }

// A ZIP archive at `archive` holding `file` under `name`, stored; its bytes.
inline std::string pack_zip(std::filesystem::path const& archive, std::filesystem::path const& file,
                            std::string const& name) {
  std::filesystem::create_directories(archive.parent_path());
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  zip_source_t* src = zip_source_file(z, file.c_str(), 0, -1);
  zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  EXPECT_GE(idx, 0);
  zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  EXPECT_EQ(zip_close(z), 0);
  return read_file(archive);
}

// Every path below a folder with its bytes ("" for folders); absent: no folder.
inline std::optional<std::map<std::string, std::string>> listing(std::filesystem::path const& dir) {
  if (!std::filesystem::exists(dir)) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto const& e : std::filesystem::recursive_directory_iterator(dir))
    out[std::filesystem::relative(e.path(), dir).string()] = e.is_regular_file() ? read_file(e.path()) : "";
  return out;
}

// Points VELLOMI_SERVICES at a new file holding `members`, trusting the
// test authority `ca_file`; the update check and the APIs every task's end
// may ask go to a closed local port.
inline void use_release_services(Sandbox& box, Json members, std::filesystem::path const& ca_file) {
  int n = 0;
  std::filesystem::path file;
  do file = box.root() / ("services-" + std::to_string(++n) + ".json");
  while (std::filesystem::exists(file));
  members["update_ca_file"] = ca_file.string();
  for (char const* closed : {"github_api_base", "data_api_base", "update_base"}) members[closed] = "http://127.0.0.1:9";
  write_file(file, members.dump());
  box.set_env("VELLOMI_SERVICES", file.string());
}

}  // namespace vellomi::testing
