#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "core/clock.h"
#include "core/errors.h"
#include "platform/process.h"
#include "support/sandbox.h"

extern char** environ;

namespace vellomi::platform {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

fs::path holder_program() { return fs::path(VELLOMI_BIN_DIR) / "instance_lock_holder"; }

// Starts the holder program and returns it with its first line.
std::pair<ChildProcess, std::string> start_holder(fs::path const& folder, std::string const& name) {
  SpawnOptions o;
  o.argv = {holder_program().string(), folder.string(), name};
  o.stdin_null = true;
  auto child = ChildProcess::spawn(o);
  std::string line;
  child.read_line(line);
  return {std::move(child), line};
}

std::string unique_name() { return "vellomi_test_instance_" + random_hex(8); }

// The folder the lock lives in, as the data folder would be.
fs::path lock_folder(Sandbox const& sb) {
  fs::create_directories(sb.data_dir());
  return sb.data_dir();
}

TEST(InstanceLock, TwoRealProcesses) {
  Sandbox sb;
  std::string name = unique_name();
  fs::path dir = lock_folder(sb);

  auto [first, said] = start_holder(dir, name);
  ASSERT_EQ(said, "held\n");
  EXPECT_FALSE(InstanceLock::try_acquire(dir, name).has_value());
  auto [second, second_said] = start_holder(dir, name);
  EXPECT_EQ(second_said, "busy\n");
  EXPECT_EQ(second.wait(), 3);

  // The lock goes with the process, even a killed one.
  first.kill();
  first.wait();
  auto mine = InstanceLock::try_acquire(dir, name);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(start_holder(dir, name).second, "busy\n");

  mine.reset();
  auto [third, third_said] = start_holder(dir, name);
  EXPECT_EQ(third_said, "held\n");
}

TEST(InstanceLock, MovedLockStaysHeld) {
  Sandbox sb;
  std::string name = unique_name();
  fs::path dir = lock_folder(sb);
  auto a = InstanceLock::try_acquire(dir, name);
  ASSERT_TRUE(a);
  InstanceLock moved = std::move(*a);
  a.reset();  // the moved-from object releases nothing
  EXPECT_EQ(start_holder(dir, name).second, "busy\n");
}

TEST(InstanceLock, ChildrenDoNotInheritTheLock) {
  Sandbox sb;
  std::string name = unique_name();
  fs::path dir = lock_folder(sb);
  auto mine = InstanceLock::try_acquire(dir, name);
  ASSERT_TRUE(mine);
  // A plain spawn keeps every descriptor that is not close-on-exec.
  pid_t pid = 0;
  char const* argv[] = {"sleep", "600", nullptr};
  ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  mine.reset();
  EXPECT_EQ(start_holder(dir, name).second, "held\n");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Neither the runtime folder nor its absence moves the lock out of the given folder.
TEST(InstanceLock, LivesInTheGivenFolderWhateverTheEnvironment) {
  Sandbox sb;
  std::string name = unique_name();
  fs::path dir = lock_folder(sb);
  fs::path run = sb.root() / "run";
  fs::create_directories(run);
  std::optional<std::string> const runtimes[] = {run.string(), std::nullopt, ""};
  for (auto const& runtime : runtimes) {
    SCOPED_TRACE(runtime.value_or("(unset)"));
    sb.set_env("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(instance_lock_path(dir, name), dir / (name + ".lock"));
    auto lock = InstanceLock::try_acquire(dir, name);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path(), dir / (name + ".lock"));
    EXPECT_EQ(start_holder(dir, name).second, "busy\n");
  }
  EXPECT_TRUE(fs::is_empty(run));
  EXPECT_TRUE(fs::is_empty(sb.tmp()));
}

TEST(InstanceLock, SymbolicLinkIsRefused) {
  Sandbox sb;
  std::string name = unique_name();
  fs::path dir = lock_folder(sb);
  fs::path target = sb.root() / "victim";
  testing::write_file(target, "keep");
  fs::create_symlink(target, instance_lock_path(dir, name));
  EXPECT_THROW(InstanceLock::try_acquire(dir, name), OSError);
  EXPECT_EQ(testing::read_file(target), "keep");
}

}  // namespace
}  // namespace vellomi::platform
