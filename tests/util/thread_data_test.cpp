/*
 * Checks the per-thread record's layout, the runtime start with its thread-specific key and
 * collector, and the switch of standard output to unbuffered writing. Tests that bind a stack
 * record put the previous value back, because tests in one process share the key. Checks that need
 * a fresh process or redirect descriptor 1 run in death-test children and report through the exit
 * code, 0 meaning success.
 */
#include "util/thread_data.h"

#include <gc/gc.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(RuntimeStart, ThreadDataIs22Words) {
  const size_t word = sizeof(void*);
  EXPECT_EQ(sizeof(THREAD_DATA), 22 * word);
  EXPECT_EQ(offsetof(THREAD_DATA, stackOverflowJumper), 1 * word);
  EXPECT_EQ(offsetof(THREAD_DATA, tavrel), 2 * word);
  THREAD_DATA td = {};
  // Root 0 sits at word offset 3 and root 8 at 3 + 8 = 11, so the roots lie one word apart.
  EXPECT_EQ((size_t)((char*)&THREAD_DATA_LOCAL_ROOT(&td, 0) - (char*)&td), 3 * word);  /* word 4 */
  EXPECT_EQ((size_t)((char*)&THREAD_DATA_LOCAL_ROOT(&td, 8) - (char*)&td), 11 * word); /* word 12 */
  EXPECT_EQ(offsetof(THREAD_DATA, globalJumpBuffer), 19 * word);
  EXPECT_EQ(offsetof(THREAD_DATA, simulationJumpBuffer), 20 * word);
  EXPECT_EQ(offsetof(THREAD_DATA, currentErrorStage), 21 * word);
}

TEST(RuntimeStart, SecondStartKeepsTheKey) {
  crv_runtime_start();
  const pthread_key_t key = tvc_thread_data_key;
  THREAD_DATA td = {};
  void* previous = pthread_getspecific(key);
  ASSERT_EQ(pthread_setspecific(key, &td), 0);

  pthread_once(&tvc_init_once, tvc_init);
  crv_runtime_start();
  tvc_init_nogc(); /* even run directly it does not make a second key */

  EXPECT_EQ(tvc_thread_data_key, key);
  EXPECT_EQ(crv_bound_thread_data(), &td);
  EXPECT_EQ(pthread_getspecific(tvc_thread_data_key), &td);
  pthread_setspecific(key, previous);
}

TEST(RuntimeStart, CollectorIsUpAndSeesInteriorReferences) {
  crv_runtime_start();
  EXPECT_NE(GC_is_init_called(), 0);
  EXPECT_EQ(GC_get_all_interior_pointers(), 1);
  EXPECT_EQ(tvc_stack_overflow_jumper, nullptr);
}

TEST(RuntimeStart, BindingIsPerThread) {
  crv_runtime_start();
  THREAD_DATA td = {};
  void* previous = pthread_getspecific(tvc_thread_data_key);
  pthread_setspecific(tvc_thread_data_key, &td);
  // Starts non-null, so a null after the join must have been written by the other thread.
  THREAD_DATA* seenByOther = &td;
  std::thread other([&] { seenByOther = crv_bound_thread_data(); });
  other.join();
  EXPECT_EQ(seenByOther, nullptr);
  EXPECT_EQ(crv_bound_thread_data(), &td);
  pthread_setspecific(tvc_thread_data_key, previous);
}

/* In a fresh process, threads that start the runtime at the same moment all
 * end up with the one key, and only after the start has finished. */
int raceToStart() {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<pthread_key_t> keys(kThreads);
  // One int per thread gives each its own memory location; the packed bits of a vector<bool> would
  // make these concurrent writes a data race.
  std::vector<int> collectorUp(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      ready++;
      // Spins until the count reaches 8, so no thread calls the start before the others are
      // running too.
      while (ready.load() < kThreads) {
      }
      crv_runtime_start();
      keys[i] = tvc_thread_data_key;
      collectorUp[i] = GC_is_init_called();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; i++) {
    if (keys[i] != keys[0] || !collectorUp[i]) return 1;
  }
  return 0;
}

TEST(RuntimeStartDeathTest, ConcurrentStartInAFreshProcess) {
  // This style runs the test binary anew for the child, so a start made by an earlier test does
  // not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(raceToStart()), ::testing::ExitedWithCode(0), "");
}

TEST(RuntimeStart, UnboundThreadReadsNull) {
  /* A thread that never binds a record reads null. */
  THREAD_DATA* seen = reinterpret_cast<THREAD_DATA*>(1);
  std::thread other([&] { seen = crv_bound_thread_data(); });
  other.join();
  EXPECT_EQ(seen, nullptr);
}

/* Standard output becomes unbuffered: the text is in the file before any
 * flush. */
int unbufferedWrite() {
  FILE* f = tmpfile();
  if (!f) return 2;
  // Text still pending must leave for the old destination first, or it could land in the temporary
  // file and spoil the comparison.
  fflush(stdout);
  if (dup2(fileno(f), 1) < 0) return 3;
  changeStdStreamBuffer();
  fputs("unbuffered", stdout);
  char buf[32] = {};
  // Reads from offset 0 through the descriptor, so text still held in stdout's buffer would be
  // missing and give 1. The byte kept back leaves buf zero-terminated.
  if (pread(fileno(f), buf, sizeof(buf) - 1, 0) < 0) return 4;
  return strcmp(buf, "unbuffered") == 0 ? 0 : 1;
}

TEST(RuntimeStartDeathTest, ChangeStdStreamBufferUnbuffersStdout) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(unbufferedWrite()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
