// A second real process for the orphan tests: starts the given command as a
// child process tree from a worker thread that then ends (the case a
// parent-death signal gets wrong), prints the child's id and waits to be
// killed. With "--release" it instead lets the child end and reports "done".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/process.h"

int main(int argc, char** argv) {
  bool release = argc > 1 && std::strcmp(argv[1], "--release") == 0;
  int first = release ? 2 : 1;
  vellomi::platform::SpawnOptions o;
  for (int i = first; i < argc; ++i) o.argv.push_back(argv[i]);
  o.out = vellomi::platform::SpawnOptions::Out::Null;
  o.err = vellomi::platform::SpawnOptions::Out::Null;
  o.stdin_null = true;
  vellomi::platform::ChildProcess child;
  std::thread starter([&] { child = vellomi::platform::ChildProcess::spawn(o); });
  starter.join();
  std::printf("%d\n", child.pid());
  std::fflush(stdout);
  if (release) {
    child.wait();
    std::printf("done\n");
    std::fflush(stdout);
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}
