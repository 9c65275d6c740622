// Outside text held to its caps: a job fed one huge output line, a huge
// title or output that only ever returns the carriage, read through the
// real child-process reader as the download pipeline reads it. Each case
// runs in a fresh process; it prints the input's size, the peak resident
// memory before and after, and what the job keeps of it (its error, its
// title and its whole snapshot), beside the caps.
//
//   outside_text_bench            all cases
//   outside_text_bench CASE       one case, in this process
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "jobs/job.h"
#include "platform/process.h"
#include "tools/child.h"

namespace {

using namespace vellomi;

double peak_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

struct Case {
  char const* name;
  char const* shell;  // what the stand-in for yt-dlp prints
};
constexpr long long MB = 1000 * 1000;
std::vector<Case> const CASES = {
    {"error-line-300MB", "printf 'ERROR: '; head -c 300000000 /dev/zero | tr '\\0' e; echo"},
    {"title-20MB",
     "printf '@D@[\"downloading\",1,2,NA,NA,NA,NA,NA,NA,NA,\"'; head -c 20000000 /dev/zero | tr '\\0' T; "
     "printf '\"]\\n'"},
    {"carriage-returns-38MB", "head -c 38000000 /dev/zero | tr '\\0' '\\r'; printf 'ERROR: x\\n'"},
};

int run_case(Case const& c) {
  double before = peak_mib();
  platform::SpawnOptions o;
  o.argv = {"/bin/sh", "-c", c.shell};
  o.stdin_null = true;
  auto child = platform::ChildProcess::spawn(o);
  jobs::Job job("http://127.0.0.1:9/page.html", nullptr);
  std::string raw;
  long long read = 0;
  while (child.read_line(raw)) {
    read += static_cast<long long>(raw.size());
    job.feed(tools::decode_line(raw));
  }
  child.wait();
  auto snapshot = job.snapshot_text();
  std::printf("%-24s read %7.1f MB  peak %6.1f -> %6.1f MiB  error %5zu B  title %6zu B  snapshot %6zu B\n",
              c.name, static_cast<double>(read) / MB, before, peak_mib(), job.error.size(), job.title.size(),
              snapshot.json->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (auto const& c : CASES)
      if (std::string(argv[1]) == c.name) return run_case(c);
    return 2;
  }
  std::printf("caps: line %zu B, title %zu characters, error %zu B\n", jobs::LINE_CAP_BYTES, jobs::TITLE_CAP_CHARS,
              jobs::ERROR_CAP_BYTES);
  std::fflush(stdout);
  for (auto const& c : CASES) {
    std::string cmd = std::string(argv[0]) + " " + c.name;
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  return 0;
}
