/*
 * Answers questions about processes by reading the text files under /proc anew on each call, with
 * nothing kept between calls. One parser turns a stat file into a small record, one scan applies
 * it to the numeric entries, and the group, children and command-line queries filter that scan. An
 * answer is a snapshot: a process may end between the listing and the read, so a file that can't
 * be read counts as a process that is gone, not as an error.
 */
#include "support/procs.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace vellomi::testing {
namespace {

struct Stat {
  int pid = 0;
  char state = '?';
  int ppid = 0;
  int pgrp = 0;
};

// The fields after the name, which is in parentheses and may hold any byte.
std::optional<Stat> read_stat(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // Searched from the right because the name may hold ')' itself: in "7 (a) b) S 1 7" the last one
  // ends the name, and close + 2 steps over it and the space to the state 'S'.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  Stat s;
  s.pid = pid;
  std::istringstream rest(line.substr(close + 2));
  if (!(rest >> s.state >> s.ppid >> s.pgrp)) return std::nullopt;
  return s;
}

// A zombie keeps its /proc entry until it is waited for, so a readable stat file alone doesn't
// prove life.
bool live(Stat const& s) { return s.state != 'Z' && s.state != 'X'; }

std::vector<Stat> live_processes() {
  std::vector<Stat> out;
  std::error_code ec;
  for (auto const& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    // /proc also holds entries such as "self"; the digits-only test keeps them from std::stoi,
    // which would throw.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto s = read_stat(std::stoi(name));
    if (s && live(*s)) out.push_back(*s);
  }
  return out;
}

std::string command_line(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto& c : args)
    if (c == '\0') c = ' ';
  return args;
}

}  // namespace

bool is_alive(int pid) {
  if (pid <= 0) return false;
  auto s = read_stat(pid);
  return s && live(*s);
}

std::vector<int> live_group_members(int pgid) {
  std::vector<int> out;
  for (auto const& s : live_processes())
    if (s.pgrp == pgid) out.push_back(s.pid);
  return out;
}

std::vector<int> live_children(int ppid) {
  std::vector<int> out;
  for (auto const& s : live_processes())
    if (s.ppid == ppid) out.push_back(s.pid);
  return out;
}

std::vector<int> live_processes_mentioning(std::string const& needle) {
  std::vector<int> out;
  for (auto const& s : live_processes())
    if (s.pid != ::getpid() && command_line(s.pid).find(needle) != std::string::npos) out.push_back(s.pid);
  return out;
}

std::string process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<int> read_pids(fs::path const& file) {
  std::vector<int> pids;
  std::ifstream in(file);
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

int thread_count(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The 8 is the length of "Threads:"; atoi skips the white space before the number.
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

}  // namespace vellomi::testing
