#include "platform/in_use.h"

#include <gtest/gtest.h>

#include "core/utf8_path.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace vellomi::platform {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

// A running process that uses `folder` in one way; ended by its destructor.
ChildProcess user_of(fs::path const& folder, std::string const& how) {
  SpawnOptions o;
  o.err = SpawnOptions::Out::Null;
  o.stdin_null = true;
  if (how == "cwd") {
    o.argv = {"sleep", "600"};
    o.cwd = folder;
  } else if (how == "exe") {
    fs::copy_file("/bin/sleep", folder / "sleep");
    o.argv = {path_to_utf8(folder / "sleep"), "600"};
  } else {  // an open file
    testing::write_file(folder / "data.bin", "x");
    o.argv = {"sh", "-c", "exec 3<\"$1\"; echo ready; exec sleep 600", "sh", path_to_utf8(folder / "data.bin")};
  }
  auto child = ChildProcess::spawn(o);
  if (how == "open") {
    std::string line;
    child.read_line(line);  // the descriptor is open once it speaks
  }
  return child;
}

TEST(InUse, RunningFromWorkingInAndHoldingOpenCount) {
  for (char const* how : {"cwd", "exe", "open"}) {
    SCOPED_TRACE(how);
    Sandbox sb;
    fs::path const folder = sb.root() / path_from_utf8("_MEI사용");
    fs::path const longer = sb.root() / path_from_utf8("_MEI사용2");  // a name that only starts alike
    fs::create_directories(folder / "sub");
    fs::create_directories(longer);
    EXPECT_FALSE(folder_in_use(folder));
    auto child = user_of(longer, how);
    EXPECT_TRUE(folder_in_use(longer));
    EXPECT_FALSE(folder_in_use(folder));
    auto inner = user_of(folder / "sub", how);
    EXPECT_TRUE(folder_in_use(folder));
    EXPECT_TRUE(folder_in_use(folder / "sub" / ""));
    inner.kill_tree();
    child.kill_tree();
    EXPECT_FALSE(folder_in_use(folder));
    EXPECT_FALSE(folder_in_use(longer));
  }
}

TEST(InUse, MissingFolderIsNotInUse) {
  Sandbox sb;
  EXPECT_FALSE(folder_in_use(sb.root() / "missing"));
}

}  // namespace
}  // namespace vellomi::platform
