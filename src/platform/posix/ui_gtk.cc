/*
 * Starts GTK once and carries work from other threads to the thread that owns the default main
 * context. post() pairs a job with a shared Call, the job ends it through finish() or fail(), and
 * wait() sleeps on it until then. Since job and waiter share ownership, a waiter may give up while
 * the job still holds the Call.
 */
#include "platform/posix/ui_gtk.h"

#include <chrono>
#include <exception>

#include "core/errors.h"

namespace vellomi::platform::ui {
namespace {

std::atomic<bool> g_ready{false};
std::mutex g_init_guard;
// Also remembers a failed start: later calls return false without trying again.
bool g_init_tried = false;

// Exceptions must not unwind through GLib's C frames, so they become the call's failure text.
gboolean run_posted(gpointer data) {
  auto* job = static_cast<std::pair<Start, std::shared_ptr<Call>>*>(data);
  try {
    job->first(job->second);
  } catch (std::exception const& e) {
    job->second->fail(e.what());
  } catch (...) {
    job->second->fail("unknown failure");
  }
  return G_SOURCE_REMOVE;
}

// GLib runs this when it drops the source, even if the job never ran.
void free_posted(gpointer data) {
  delete static_cast<std::pair<Start, std::shared_ptr<Call>>*>(data);
}

}  // namespace

bool init_once() {
  std::lock_guard lock(g_init_guard);
  if (!g_init_tried) {
    g_init_tried = true;
    // The default context belongs to the UI thread from now on.
    if (gtk_init_check(nullptr, nullptr)) {
      g_main_context_acquire(g_main_context_default());
      g_ready = true;
    }
  }
  return g_ready;
}

bool ready() { return g_ready; }

void flush() {
  if (!on_ui_thread()) return;
  // Bounded: a busy source must not keep this from returning.
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

bool on_ui_thread() { return g_ready && g_main_context_is_owner(g_main_context_default()); }

void Call::finish(std::string result) {
  {
    std::lock_guard lock(m_);
    // The first outcome wins; a later finish() or fail() changes nothing.
    if (done_) return;
    done_ = true;
    text_ = std::move(result);
  }
  cv_.notify_all();
}

void Call::fail(std::string reason) {
  {
    std::lock_guard lock(m_);
    if (done_) return;
    done_ = true;
    failed_ = true;
    text_ = std::move(reason);
  }
  cv_.notify_all();
}

std::shared_ptr<Call> post(Start start) {
  auto call = std::make_shared<Call>();
  if (!g_ready) {
    call->fail(NO_DISPLAY);
    return call;
  }
  auto* job = new std::pair<Start, std::shared_ptr<Call>>(std::move(start), call);
  // Run in place, because a UI thread that goes on to wait() could not serve its own queue.
  if (on_ui_thread()) {
    run_posted(job);
    free_posted(job);
  } else {
    g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_posted, job, free_posted);
  }
  return call;
}

std::string wait(std::shared_ptr<Call> const& call, double timeout_seconds, std::atomic<bool> const* gone) {
  using clock = std::chrono::steady_clock;
  auto until = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout_seconds));
  std::unique_lock lock(call->m_);
  // Short slices: a destroyed window never runs the calls queued for it.
  while (!call->done_) {
    if (gone && *gone) throw RuntimeError(WINDOW_GONE);
    if (clock::now() >= until) throw RuntimeError(NO_ANSWER);
    // Neither `gone` nor the deadline notifies cv_, so both are looked at every 50 ms. A call
    // already done is returned even if the window has gone.
    call->cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (call->failed_) throw RuntimeError(call->text_);
  return call->text_;
}

}  // namespace vellomi::platform::ui
