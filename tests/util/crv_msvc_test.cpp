#include "util/crv_msvc.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "util/stop_request.h"

namespace {

void sleepSeconds(double seconds) {
  struct timespec t;
  t.tv_sec = (time_t)seconds;
  t.tv_nsec = (long)((seconds - (double)t.tv_sec) * 1e9);
  // An interrupted nanosleep stores the remaining time in t, so the loop sleeps only the rest.
  while (nanosleep(&t, &t) != 0) {
  }
}

struct ChildRun {
  std::string out; /* what the child wrote to standard output */
  int status = -1; /* waitpid's status */
  double seconds = 0;
};

/* Runs body in a forked child whose standard output is a pipe (read, or left
 * unread: then the child's writes block once it is full); the child ends with
 * status 0 when body returns. A child that outlives timeout is killed. */
ChildRun runInChild(const std::function<void()>& body, double timeout = 20, bool readOutput = true) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  fflush(NULL);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    body();
    fflush(NULL);
    _exit(0);
  }
  close(fds[1]);
  char buffer[256];
  bool reaped = false;
  for (;;) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > timeout) {
      kill(pid, SIGKILL);
      break;
    }
    if (!readOutput) {
      reaped = waitpid(pid, &run.status, WNOHANG) == pid;
      if (reaped) break;
      sleepSeconds(0.01);
      continue;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.out.append(buffer, (size_t)n);
  }
  close(fds[0]);
  if (!reaped) waitpid(pid, &run.status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

TEST(Watchdog, NoneStartedGivesZero) {
  EXPECT_EQ(crv_alarm(0), 0u);
  EXPECT_EQ(crv_alarm(0), 0u);
}

TEST(Watchdog, FiresWithKilledAndStatusOne) {
  ChildRun run = runInChild([] {
    crv_alarm(1);
    // Standard output is a pipe here, so this text stays in the buffer. It must still come out
    // ahead of "Killed" when the watchdog fires.
    fputs("before ", stdout);
    sleepSeconds(4);
    fputs("too late", stdout);
  });
  EXPECT_EQ(run.out, "before Killed");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  // The upper limit lies below the 4 s sleep, so a child that merely slept to its end cannot pass.
  EXPECT_GT(run.seconds, 0.9);
  EXPECT_LT(run.seconds, 3.5);
}

/* Its time up, the watchdog first asks the run to stop; a run that then
 * stops the watchdog goes on. */
TEST(Watchdog, AsksTheRunToStopBeforeItEndsTheProcess) {
  ChildRun run = runInChild([] {
    crv_clear_stop_request();
    crv_alarm(1);
    while (crv_stop_requested() == CRV_STOP_NONE) sleepSeconds(0.01);
    crv_alarm(0);
    printf("%s alive", crv_stop_reason_text(crv_stop_requested()));
  });
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.out, "the watchdog (-alarm) alive");
  EXPECT_GT(run.seconds, 0.9);
  EXPECT_LT(run.seconds, 3.0);
}

/* The child blocks in a write to a pipe that nobody reads, holding the lock
 * of stdout: the watchdog still ends it, half a second after asking. */
TEST(Watchdog, EndsAProcessBlockedOnAFullPipe) {
  ChildRun run = runInChild(
      [] {
        crv_alarm(1);
        static char line[4096];
        memset(line, 'x', sizeof line);
        for (;;) fwrite(line, 1, sizeof line, stdout);
      },
      20, false);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_GT(run.seconds, 1.4);
  EXPECT_LT(run.seconds, 3.0);
}

/* A stop in time, and a re-arm that replaces the pending watchdog, leave the
 * process running past both deadlines; each returns the whole seconds left. */
TEST(Watchdog, StoppedOrReplacedInTimeLeavesTheProcessAlone) {
  ChildRun run = runInChild([] {
    crv_alarm(1);
    const unsigned replaced = crv_alarm(2); /* the 1 s one never fires */
    sleepSeconds(1.3);
    const unsigned stopped = crv_alarm(0);
    sleepSeconds(1.2); /* past the 2 s one */
    printf("%u %u %u alive", replaced, stopped, crv_alarm(0));
  });
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
  // Start values that no correct run gives, so a number that was not read is noticed.
  unsigned replaced = 99, stopped = 99, none = 99;
  char alive[8] = "";
  ASSERT_EQ(sscanf(run.out.c_str(), "%u %u %u %7s", &replaced, &stopped, &none, alive), 4) << run.out;
  EXPECT_LE(replaced, 1u);
  EXPECT_LE(stopped, 1u); /* 2 s minus 1 or 2 whole calendar seconds */
  EXPECT_EQ(none, 0u);
  EXPECT_STREQ(alive, "alive");
}

/* Thousands of seconds in milliseconds do not fit 32 bits: 4294968 s would
 * come out as 704 ms. */
TEST(Watchdog, LongWatchdogsDoNotWrapAround) {
  ChildRun run = runInChild([] {
    crv_alarm(4294968u);
    // Longer than the 704 ms of a wrapped deadline, so such a watchdog would have fired by now.
    sleepSeconds(1.2);
    const unsigned a = crv_alarm(UINT_MAX);
    const unsigned b = crv_alarm(0);
    printf("%u %u alive", a, b);
  });
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
  unsigned a = 0, b = 0;
  char alive[8] = "";
  ASSERT_EQ(sscanf(run.out.c_str(), "%u %u %7s", &a, &b, alive), 3) << run.out;
  // One or two whole seconds have gone from 4294968, which leaves 4294967 or 4294966.
  EXPECT_GE(a, 4294966u);
  EXPECT_LE(a, 4294967u);
  EXPECT_GE(b, UINT_MAX - 1);
  EXPECT_STREQ(alive, "alive");
}

TEST(Watchdog, StopIsPromptAndCyclesCleanly) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(crv_alarm(100), 0u);
  const unsigned left = crv_alarm(0);
  EXPECT_GE(left, 99u);
  EXPECT_LE(left, 100u);
  // 200 rounds of arming, replacing and stopping must fit in the 5 s, about 25 ms each, so a stop
  // that waits for the deadline fails.
  for (int i = 0; i < 200; ++i) {
    crv_alarm(30);
    const unsigned replaced = crv_alarm(40);
    ASSERT_GE(replaced, 29u);
    ASSERT_LE(replaced, 30u);
    ASSERT_GE(crv_alarm(0), 39u);
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

TEST(Watchdog, AForkedChildHasNoWatchdog) {
  crv_alarm(100);
  ChildRun run = runInChild([] { printf("%u", crv_alarm(0)); });
  // The child's crv_alarm(0) must not have stopped the parent's watchdog either.
  EXPECT_GE(crv_alarm(0), 99u);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.out, "0");
}

/* ------------------------------------------------------ heap formatting */

int formatThroughList(char** out, const char* format, ...) CRV_PRINTF(2, 3);
// Reaches crv_vasprintf with a real argument list, which a test cannot build in place.
int formatThroughList(char** out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int n = crv_vasprintf(out, format, arguments);
  va_end(arguments);
  return n;
}

TEST(HeapFormatting, FormatsIntoABufferOfTheTextsLength) {
  char* out = nullptr;
  EXPECT_EQ(crv_asprintf(&out, "%d-%c", 42, 'x'), 4);
  ASSERT_NE(out, nullptr);
  // Five bytes are compared for a length of 4, which includes the terminating zero.
  EXPECT_EQ(memcmp(out, "42-x", 5), 0);
  free(out);

  EXPECT_EQ(formatThroughList(&out, "%s=%.3f", "x", 0.5), 7);
  EXPECT_STREQ(out, "x=0.500");
  free(out);

  EXPECT_EQ(crv_asprintf(&out, "%s", ""), 0);
  EXPECT_STREQ(out, "");
  free(out);

  const std::string longText(100000, 'q');
  EXPECT_EQ(crv_asprintf(&out, "<%s>", longText.c_str()), 100002);
  EXPECT_EQ(std::string(out), "<" + longText + ">");
  free(out);
}

TEST(HeapFormatting, ATextThatCannotBeFormattedGivesNull) {
  /* A wide character outside the C locale's range cannot be converted. */
  char* out = (char*)"untouched";
  const wchar_t wide[] = {(wchar_t)0x4E2D, 0};
  EXPECT_EQ(crv_asprintf(&out, "%ls", wide), -1);
  // The pointer started out non-null, so null here shows that the failed call wrote it and the
  // caller has nothing to free.
  EXPECT_EQ(out, nullptr);
}

}  // namespace
