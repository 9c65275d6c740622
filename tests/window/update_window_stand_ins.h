#pragma once
// Stand-ins for the update module, so the start-up update run can be driven
// without a server or an installer: each records what the run asked of it.
// The downloads stand for the real one's contract: progress per chunk, a
// throwing progress callback stops it, a failure throws with its text.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "shell/update_gate.h"

namespace vellomi::testing {

inline constexpr std::uint64_t MIB = 1048576;

class UpdateStandIns {
 public:
  // What the stand-ins answer; set before run_gate.
  std::optional<std::string> local_block;
  Json reply = Json{{"latest_version", "4.6.0"}, {"download", "https://updates.invalid/setup.exe"}, {"sha256", "ab"}};
  std::optional<std::string> server_block;
  std::optional<std::string> notice;
  shell::HandoffResult handoff_result{true, ""};
  std::function<void()> during_handoff;  // runs on the window thread while installing
  std::function<void(shell::DownloadProgress const&)> download_body = [](auto const& progress) {
    progress(22 * MIB, 22 * MIB);
  };

  // A download that has 5.5 MB of 22 MB and goes on receiving nothing more
  // until the run stops it through its progress callback.
  static void stalls_at_quarter(shell::DownloadProgress const& progress) {
    for (;;) {
      progress(11 * MIB / 2, 22 * MIB);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The same without an announced size.
  static void stalls_without_size(shell::DownloadProgress const& progress) {
    for (;;) {
      progress(3 * MIB, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  static void fails(shell::DownloadProgress const&) { throw RuntimeError("내려받은 파일의 해시가 맞지 않습니다"); }

  shell::Updater updater() {
    shell::Updater u;
    u.log = [this](std::string_view line) { note(log_, std::string(line)); };
    u.clear_state_if_done = [this] { note(calls_, "clear_state_if_done"); };
    u.local_block_reason = [this](std::optional<bool> only) {
      note(calls_, "local_block_reason");
      only_instance_seen = only;
      return local_block;
    };
    u.check = [this] {
      note(calls_, "check");
      return reply;
    };
    u.server_block_reason = [this](Json const&) { return server_block; };
    u.pending_notice = [this](Json const&) { return notice; };
    u.note_attempt = [this](std::string const& target) { note(attempts_, target); };
    u.sha_of = [](Json const& r) { return r.value("sha256", ""); };
    u.setup_dest = [](std::string const& target) { return std::filesystem::path("setup-" + target + ".exe"); };
    u.download = [this](std::string const& url, std::filesystem::path const& dest,
                        shell::DownloadProgress const& progress, std::string const& sha, shell::Deadline deadline,
                        std::stop_token) {
      note(calls_, "download " + url + " " + dest.string() + " " + sha + (deadline ? " deadline" : ""));
      try {
        download_body(progress);
      } catch (std::exception const& e) {
        note(download_failures_, e.what());
        throw;
      }
    };
    u.handoff = [this](std::filesystem::path const& installer, std::string const& target) {
      note(calls_, "handoff " + installer.string() + " " + target);
      if (during_handoff) during_handoff();
      return handoff_result;
    };
    u.info_box = [this](std::string const& title, std::string const& text) { note(boxes_, title + "|" + text); };
    u.exit_now = [this] { note(calls_, "exit 0"); };
    return u;
  }

  std::vector<std::string> log() const { return copy(log_); }
  std::vector<std::string> calls() const { return copy(calls_); }
  std::vector<std::string> attempts() const { return copy(attempts_); }
  std::vector<std::string> boxes() const { return copy(boxes_); }
  std::vector<std::string> download_failures() const { return copy(download_failures_); }
  bool called(std::string const& prefix) const {
    for (auto const& c : calls())
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::optional<bool> only_instance_seen;

 private:
  void note(std::vector<std::string>& list, std::string line) {
    std::lock_guard lock(m_);
    list.push_back(std::move(line));
  }
  std::vector<std::string> copy(std::vector<std::string> const& list) const {
    std::lock_guard lock(m_);
    return list;
  }

  mutable std::mutex m_;
  std::vector<std::string> log_, calls_, attempts_, boxes_, download_failures_;
};

}  // namespace vellomi::testing
