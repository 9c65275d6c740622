#pragma once
// Shared pieces of the subtitle tests: the owner of a remux in place of a
// job, SRT text, the subtitle streams of a file as the real ffprobe reports
// them, and a PATH that holds only the tools a test wants.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/process.h"
#include "subtitles/remux.h"
#include "support/sandbox.h"

namespace vellomi::subtitles::test {

namespace fs = std::filesystem;

// What a job is to a remux: a cancel flag, a child process started under a
// lock (so a cancel either comes first or finds the process), and the phases
// shown. A cancel here works as the job list's does: flag, then kill.
class Owner {
 public:
  explicit Owner(std::string tag = "a1b2c3d4e5f6") : tag_(std::move(tag)) {}
  Owner(Owner const&) = delete;
  Owner& operator=(Owner const&) = delete;

  RemuxHooks hooks(double retry_wait = 2.5) {
    RemuxHooks h;
    h.tmp_tag = tag_;
    h.stop = stop_.get_token();
    h.start_child = [this](platform::SpawnOptions const& o) -> std::shared_ptr<platform::ChildProcess> {
      std::lock_guard<std::mutex> l(mu_);
      if (canceled_) return nullptr;
      proc_ = std::make_shared<platform::ChildProcess>(platform::ChildProcess::spawn(o));
      return proc_;
    };
    h.on_phase = [this](std::string const& p) {
      std::lock_guard<std::mutex> l(mu_);
      phases_.push_back(p);
    };
    h.retry_wait = retry_wait;
    return h;
  }

  void cancel() {
    canceled_ = true;
    stop_.request_stop();
    std::shared_ptr<platform::ChildProcess> p;
    {
      std::lock_guard<std::mutex> l(mu_);
      p = proc_;
    }
    if (p) p->kill_tree();
  }
  std::shared_ptr<platform::ChildProcess> child() {
    std::lock_guard<std::mutex> l(mu_);
    return proc_;
  }
  std::string last_phase() {
    std::lock_guard<std::mutex> l(mu_);
    return phases_.empty() ? "" : phases_.back();
  }
  std::string const& tag() const { return tag_; }

 private:
  std::string tag_;
  std::stop_source stop_;
  std::atomic<bool> canceled_{false};
  std::mutex mu_;
  std::shared_ptr<platform::ChildProcess> proc_;
  std::vector<std::string> phases_;
};

inline std::string srt_cue(int n, std::string const& from, std::string const& to,
                           std::string const& body) {
  return std::to_string(n) + "\n" + from + " --> " + to + "\n" + body + "\n\n";
}

inline std::string small_srt(std::string const& text) {
  return srt_cue(1, "00:00:00,000", "00:00:00,800", text);
}

struct SubStream {
  std::string language;
  std::string title;
  std::string handler;
  bool is_default = false;
  std::string codec;
};

// Runs a program and returns its standard output (empty on failure).
inline std::string output_of(std::vector<std::string> argv) {
  platform::SpawnOptions o;
  o.argv = std::move(argv);
  o.stdin_null = true;
  auto p = platform::ChildProcess::spawn(o);
  auto c = p.communicate(120);
  return p.wait() == 0 ? c.out : std::string();
}

// Runs a program to its end; its exit code.
inline int run_tool(std::vector<std::string> argv) {
  platform::SpawnOptions o;
  o.argv = std::move(argv);
  o.stdin_null = true;
  auto p = platform::ChildProcess::spawn(o);
  p.communicate(120);
  return p.wait();
}

inline std::vector<SubStream> probe_subs(fs::path const& file) {
  auto out = output_of({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                        "stream=codec_name:stream_tags=language,title,handler_name:"
                        "stream_disposition=default",
                        "-of", "json", file.string()});
  std::vector<SubStream> subs;
  if (out.empty()) return subs;
  for (auto const& s : Json::parse(out).value("streams", Json::array())) {
    SubStream sub;
    auto tags = s.value("tags", Json::object());
    sub.language = tags.value("language", "");
    sub.title = tags.value("title", "");
    sub.handler = tags.value("handler_name", "");
    sub.is_default = s.value("disposition", Json::object()).value("default", 0) == 1;
    sub.codec = s.value("codec_name", "");
    subs.push_back(sub);
  }
  return subs;
}

// Languages of the subtitle streams, in order.
inline std::vector<std::string> sub_langs(fs::path const& file) {
  std::vector<std::string> langs;
  for (auto const& s : probe_subs(file)) langs.push_back(s.language);
  return langs;
}

// Sets PATH to a folder of its own holding links to the named real tools
// (and any scripts added), so a test decides which tools exist.
class ToolPath {
 public:
  ToolPath(vellomi::testing::Sandbox& box, std::vector<std::string> const& real_tools)
      : dir_(box.root() / "toolpath") {
    fs::create_directories(dir_);
    for (auto const& name : real_tools) fs::create_symlink("/usr/bin/" + name, dir_ / name);
    box.set_env("PATH", dir_.string());
  }
  // A shell script under the tool's name (with the system's PATH inside).
  void script(std::string const& name, std::string const& body) {
    fs::path p = dir_ / name;
    vellomi::testing::write_file(p, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    ::chmod(p.c_str(), 0755);
  }
  fs::path const& dir() const { return dir_; }

 private:
  fs::path dir_;
};

}  // namespace vellomi::subtitles::test
