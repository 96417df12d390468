/*
 * Exercises the semaphore, thread, mutex and delay wrappers with real threads and the steady
 * clock. Blocking is observed from outside: one thread waits while the other posts or unlocks, and
 * atomics carry what the threads did. Time limits are loose, so a slow machine does not fail the
 * tests.
 */
#include "interactive/crv_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A post is all or nothing: 3 more on 18 of 20 is refused and leaves 18, not 20.
TEST(Semaphore, PostsPastTheMaximumFailWithoutEffect) {
  struct Case {
    unsigned initial, maximum, post;
    bool ok;
    unsigned after;
  } cases[] = {
      {0, 1, 1, true, 1}, {1, 1, 1, false, 1}, {1, 2, 2, false, 1}, {0, 2, 2, true, 2}, {18, 20, 3, false, 18},
  };
  for (const Case& c : cases) {
    Semaphore s(c.initial, c.maximum);
    EXPECT_EQ(s.Post(c.post), c.ok) << c.initial << "/" << c.maximum << " +" << c.post;
    EXPECT_EQ(s.Count(), c.after);
  }
}

TEST(Semaphore, TryWaitAtZeroReturnsAtOnceAndWaitTakesAPost) {
  Semaphore s(0, 2);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.TryWait());
  EXPECT_FALSE(s.TimedWait(20));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  std::thread poster([&] { s.Post(); });
  // The post may come before or during this wait; its count is kept, so either order succeeds.
  EXPECT_TRUE(s.TimedWait(5000));
  poster.join();
  EXPECT_EQ(s.Count(), 0u);
}

std::atomic<int> routineRuns{0};
unsigned long countRun(void*) {
  routineRuns++;
  return 0;
}

TEST(Thread, JoinWithoutCreateFailsAndACreatedThreadRunsOnce) {
  Thread never;
  EXPECT_FALSE(never.Join());
  Thread t;
  routineRuns = 0;
  ASSERT_TRUE(t.Create(countRun));
  EXPECT_TRUE(t.running);
  EXPECT_TRUE(t.Join());
  EXPECT_FALSE(t.running);
  EXPECT_EQ(routineRuns.load(), 1);
  // The first join used up the thread, so a second one fails as if none had been created.
  EXPECT_FALSE(t.Join());
}

TEST(Mutex, TwiceLockedHoldsAnotherThreadUntilBothUnlocksAndRefusesNonOwners) {
  Mutex m;
  ASSERT_TRUE(m.Lock());
  ASSERT_TRUE(m.Lock());
  std::atomic<bool> got{false};
  // Starts as true so that the final check fails unless the other thread stores a refusal.
  bool strangerUnlock = true;
  std::thread other([&] {
    /* ThreadSanitizer reports the refused unlock itself as an error. */
#if !defined(__SANITIZE_THREAD__)
    strangerUnlock = m.Unlock();
#else
    strangerUnlock = false;
#endif
    m.Lock();
    got = true;
    m.Unlock();
  });
  // A late start of the other thread can only leave got false, so this pause cannot cause a false
  // failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());
  ASSERT_TRUE(m.Unlock());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());
  ASSERT_TRUE(m.Unlock());
  // The join must come before strangerUnlock is read, as that is a plain bool written by the other
  // thread.
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_FALSE(strangerUnlock);
}

TEST(Delay, SleepsAtLeastTheTime) {
  const auto before = std::chrono::steady_clock::now();
  delay(15);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(15));
}

}  // namespace
