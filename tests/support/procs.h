#pragma once
// What /proc says about the processes a test started. A zombie counts as
// gone: in a container nobody may ever reap an orphan.
#include <filesystem>
#include <string>
#include <vector>

namespace vellomi::testing {

namespace fs = std::filesystem;

// The process exists and has not ended.
bool is_alive(int pid);
// Live processes of a process group.
std::vector<int> live_group_members(int pgid);
// Live children of a process.
std::vector<int> live_children(int ppid);
// Live processes, other than this test program, whose command line (its
// arguments joined by spaces) contains `needle`.
std::vector<int> live_processes_mentioning(std::string const& needle);
// The process's name (comm), or "" once it is gone.
std::string process_name(int pid);
// The process's thread count ("Threads:" of its status), or 0 once it is gone.
int thread_count(int pid);
// Process ids written one per line, as the fake tool's pidfile holds them.
std::vector<int> read_pids(fs::path const& file);

}  // namespace vellomi::testing
