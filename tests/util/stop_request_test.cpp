/*
 * Checks that a stop request keeps its first reason until cleared, that reasons map to texts, and
 * that caught signals set the request. The signal test works in forked children, so the fatal
 * second signal ends a child and not the test runner.
 */
#include "util/stop_request.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The request outlives a single test, so it is cleared on both sides of each one.
class StopRequest : public ::testing::Test {
 protected:
  void SetUp() override { crv_clear_stop_request(); }
  void TearDown() override { crv_clear_stop_request(); }
};

TEST_F(StopRequest, TheFirstReasonStaysUntilCleared) {
  EXPECT_EQ(crv_stop_requested(), CRV_STOP_NONE);
  crv_request_stop(SIGTERM);
  crv_request_stop(CRV_STOP_WATCHDOG);
  EXPECT_EQ(crv_stop_requested(), SIGTERM);
  crv_clear_stop_request();
  EXPECT_EQ(crv_stop_requested(), CRV_STOP_NONE);
  crv_request_stop(CRV_STOP_WATCHDOG);
  EXPECT_EQ(crv_stop_requested(), CRV_STOP_WATCHDOG);
}

TEST_F(StopRequest, ReasonsHaveTexts) {
  EXPECT_STREQ(crv_stop_reason_text(SIGINT), "signal SIGINT");
  EXPECT_STREQ(crv_stop_reason_text(SIGTERM), "signal SIGTERM");
  EXPECT_STREQ(crv_stop_reason_text(CRV_STOP_WATCHDOG), "the watchdog (-alarm)");
  // SIGHUP gets the generic text, unlike the two signals above.
  EXPECT_STREQ(crv_stop_reason_text(SIGHUP), "a signal");
}

/* In a child: the first signal of each kind only asks, the second kills. */
TEST_F(StopRequest, TheFirstSignalAsksAndTheSecondKills) {
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    const pid_t child = fork();
    if (child == 0) {
      // Exit codes 2, 3 and 4 tell the parent which step failed; _exit skips the atexit handlers
      // inherited from the test runner.
      if (crv_catch_stop_signals() != 0) _exit(2);
      raise(signo);
      // raise() returns only after the handler has run, so the reason can be read at once.
      if (crv_stop_requested() != signo) _exit(3);
      raise(signo);
      _exit(4);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that exited normally has its code printed here, e.g. 4 if it survived the second
    // signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), signo);
  }
}

}  // namespace
