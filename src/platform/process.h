#pragma once
// A child process with pipes, owned by one object: the destructor ends the
// whole process group and reaps the child if it is still running.
//
// Exit codes: the child's exit status, or 128 + the signal number when a
// signal ended it (as a shell reports it).
//
// End of output: a pipe ends when its last writer closes it, or once the
// child itself has ended and everything the pipe held at that moment has been
// read. A descendant that inherited the pipe (a grandchild still running)
// does not keep the reader waiting; wait_and_end_tree then ends it. Nothing
// the child wrote before it ended is lost.
//
// Threads: the reading methods (read_line, read_all_*, communicate) belong to
// one thread at a time. pid, try_wait, wait_for, wait, wait_and_end_tree,
// kill and kill_tree may be called from any thread, also while another one is
// blocked reading; kill_tree may be called any number of times.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellomi::platform {

struct SpawnOptions {
  enum class Out { Pipe, Null, Inherit };

  std::vector<std::string> argv;  // argv[0] without a slash is looked up on PATH
  // Whole environment as "K=V" entries; nullopt inherits the program's own.
  std::optional<std::vector<std::string>> env;
  Out out = Out::Pipe;
  Out err = Out::Pipe;
  bool merge_err = false;  // standard error into the stdout pipe (err is then ignored)
  bool stdin_null = false;  // else standard input is the program's own
  std::optional<std::filesystem::path> cwd;
  // A process group of its own, so kill_tree reaches every descendant.
  bool new_group = true;
  // With new_group: the whole tree ends when this program ends, however it
  // ends (SIGKILL or a crash included), whichever thread started it. POSIX
  // keeps a small guard process per tree that kills the group once its
  // connection to the program closes; Windows puts the child in a job object
  // that kills its processes when the last handle closes.
  bool end_with_parent = true;
};

// Both pipes read to their end.
struct Captured {
  std::string out;
  std::string err;
  bool complete = true;  // false when the time limit came first
};

class ChildProcess {
 public:
  // Throws OSError whose message is the system's text ("No such file or
  // directory"), also when exec itself fails in the child.
  static ChildProcess spawn(SpawnOptions const& options);

  ChildProcess();  // no process
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(ChildProcess const&) = delete;
  ChildProcess& operator=(ChildProcess const&) = delete;
  ~ChildProcess();

  explicit operator bool() const { return impl_ != nullptr; }
  int pid() const;

  // The next line of standard output including its "\n" (the last one may
  // lack it); false at the end of output (see above).
  bool read_line(std::string& line);
  // True when a whole line is already read ahead, so read_line will not wait.
  bool line_ready() const;
  // Read both pipes concurrently (no deadlock on a full pipe); what the other
  // pipe delivered meanwhile is kept for its own read_all_* call.
  std::string read_all_stdout();
  std::string read_all_stderr();
  // Reads both pipes until both end, or until `seconds` pass.
  Captured communicate(std::optional<double> seconds = std::nullopt);

  // Exit code once the child has ended, else nullopt.
  std::optional<int> try_wait();
  std::optional<int> wait_for(double seconds);
  int wait();
  // For the end of output: waits up to `seconds` (none: without limit) for
  // the child itself, then ends what is left of its tree (kill_tree) either
  // way. The child's exit code, or nullopt when the time limit came first.
  std::optional<int> wait_and_end_tree(std::optional<double> seconds = std::nullopt);

  // TERM to the whole group, a short grace, then KILL; returns once no
  // process of the group is left (zombies adopted elsewhere aside) and the
  // child is reaped. Never throws.
  void kill_tree() noexcept;
  // KILL to the child alone. Never throws.
  void kill() noexcept;

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellomi::platform
