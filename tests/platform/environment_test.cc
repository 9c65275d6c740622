#include "platform/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/sandbox.h"

namespace vellomi::platform {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

TEST(Environment, ValuesAndTheWholeCopy) {
  Sandbox sb;
  struct Case {
    std::optional<std::string> value;
  } const cases[] = {{"값 1"}, {""}, {std::nullopt}};
  for (auto const& c : cases) {
    sb.set_env("VELLOMI_ENV_TEST", c.value);
    EXPECT_EQ(environment_value("VELLOMI_ENV_TEST"), c.value);
    auto entries = environment_entries();
    bool listed = std::find(entries.begin(), entries.end(), "VELLOMI_ENV_TEST=" + c.value.value_or("")) !=
                  entries.end();
    EXPECT_EQ(listed, c.value.has_value());
  }
}

TEST(Environment, ExecutableFilesAsTheShellSeesThem) {
  Sandbox sb;
  testing::write_file(sb.root() / "tool", "#!/bin/sh\n");
  testing::write_file(sb.root() / "text", "x");
  fs::permissions(sb.root() / "tool", fs::perms::owner_all);
  fs::permissions(sb.root() / "text", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(sb.root() / "folder");
  fs::permissions(sb.root() / "folder", fs::perms::owner_all);
  struct Case {
    char const* name;
    bool executable;
  } const cases[] = {{"tool", true}, {"text", false}, {"folder", false}, {"missing", false}};
  for (auto const& c : cases) EXPECT_EQ(is_executable_file(sb.root() / c.name), c.executable) << c.name;
}

}  // namespace
}  // namespace vellomi::platform
