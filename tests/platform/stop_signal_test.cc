#include "platform/stop_signal.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "core/errors.h"

namespace vellomi::platform {
namespace {

void* handler_of(int sig) {
  struct sigaction now {};
  ::sigaction(sig, nullptr, &now);
  return reinterpret_cast<void*>(now.sa_handler);
}

bool blocked(int sig) {
  sigset_t mask;
  sigemptyset(&mask);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

TEST(StopSignals, EachStopRequestEndsTheWait) {
  void* const before_int = handler_of(SIGINT);
  void* const before_term = handler_of(SIGTERM);
  void* const before_pipe = handler_of(SIGPIPE);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    StopSignalHandlers handlers;
    EXPECT_FALSE(stop_requested());
    // The handlers note the request; nothing is blocked for the children.
    EXPECT_FALSE(blocked(sig));
    EXPECT_EQ(handler_of(SIGPIPE), reinterpret_cast<void*>(SIG_IGN));
    ::raise(sig);  // before the wait: it still counts
    EXPECT_TRUE(stop_requested());
    EXPECT_EQ(wait_for_stop_signal(), sig);
  }
  // Gone with their owner: the earlier actions are back.
  EXPECT_EQ(handler_of(SIGINT), before_int);
  EXPECT_EQ(handler_of(SIGTERM), before_term);
  EXPECT_EQ(handler_of(SIGPIPE), before_pipe);
}

TEST(StopSignals, ARequestFromAnotherThreadWakesTheWaiter) {
  StopSignalHandlers handlers;
  std::thread sender([] { ::kill(::getpid(), SIGTERM); });
  EXPECT_EQ(wait_for_stop_signal(), SIGTERM);
  sender.join();
}

TEST(StopSignals, OneSetAtATimeAndNoWaitWithoutOne) {
  EXPECT_THROW(wait_for_stop_signal(), RuntimeError);
  {
    StopSignalHandlers handlers;
    EXPECT_THROW(StopSignalHandlers second, OSError);
  }
  StopSignalHandlers again;  // a new set after the first is gone
  EXPECT_FALSE(stop_requested());
}

}  // namespace
}  // namespace vellomi::platform
