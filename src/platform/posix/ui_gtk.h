#pragma once
// Shared by the GTK backends: the toolkit's start and handing work from any
// thread to the UI thread.
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dialogs.h"

namespace vellomi::platform::ui {

// Runs gtk_init_check once; the calling thread becomes the UI thread.
bool init_once();
// True once gtk_init_check has succeeded in this process.
bool ready();
// Handles what is pending and sends it to the display, so a destroyed
// window leaves the screen even when no loop runs afterwards.
void flush();
// True on the thread that runs the UI loop.
bool on_ui_thread();

// One piece of work run on the UI thread; it may finish later (from a
// toolkit callback), so the waiter sleeps until finish() or fail().
class Call {
 public:
  void finish(std::string result = {});
  void fail(std::string reason);

 private:
  friend std::string wait(std::shared_ptr<Call> const&, double, std::atomic<bool> const*);
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool failed_ = false;
  std::string text_;
};

using Start = std::function<void(std::shared_ptr<Call> const&)>;

// Queues start(call) on the UI thread (runs it at once on the UI thread).
std::shared_ptr<Call> post(Start start);

// Waits for the call. Throws RuntimeError with the reason when it failed,
// when `gone` turns true first (the window it works on was destroyed, so the
// call may never run) or after timeout_seconds.
std::string wait(std::shared_ptr<Call> const& call, double timeout_seconds,
                 std::atomic<bool> const* gone = nullptr);

// post() and wait() in one.
inline std::string run(Start start, double timeout_seconds, std::atomic<bool> const* gone = nullptr) {
  return wait(post(std::move(start)), timeout_seconds, gone);
}

// Texts of failures the UI layer reports itself.
inline constexpr char WINDOW_GONE[] = "창이 닫혔습니다.";
inline constexpr char NO_ANSWER[] = "창이 응답하지 않습니다.";
inline constexpr auto& NO_DISPLAY = NO_DISPLAY_TEXT;

}  // namespace vellomi::platform::ui
