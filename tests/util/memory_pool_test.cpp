#include "util/memory_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "util/thread_data.h"

namespace {

constexpr size_t MiB = 1u << 20;

size_t chainLength() {
  size_t n = 0;
  for (crv_pool_block* b = memory_pools; b; b = b->next) ++n;
  return n;
}

/* Every test starts from a fresh pool, with no record bound to the thread, and
 * leaves the pool empty. */
class MemoryPool : public ::testing::Test {
 protected:
  void SetUp() override {
    crv_runtime_start();
    previous_ = pthread_getspecific(tvc_thread_data_key);
    pthread_setspecific(tvc_thread_data_key, NULL);
    pool_init();
  }
  void TearDown() override {
    crv_pool_destroy();
    pthread_setspecific(tvc_thread_data_key, previous_);
  }
  void* previous_ = nullptr;
};

TEST_F(MemoryPool, InitMakesOneBlockOfTwoMiB) {
  ASSERT_NE(memory_pools, nullptr);
  EXPECT_EQ(memory_pools->size, 2097152u);
  EXPECT_EQ(memory_pools->used, 0u);
  EXPECT_EQ(memory_pools->next, nullptr);
  /* A second init starts over with one block. */
  pool_malloc(3 * MiB);
  pool_init();
  EXPECT_EQ(chainLength(), 1u);
  EXPECT_EQ(memory_pools->size, 2097152u);
  EXPECT_EQ(memory_pools->used, 0u);
}

TEST_F(MemoryPool, RequestsAdvanceInMultiplesOfEight) {
  struct Case {
    size_t request;
    size_t advance;
  };
  const Case cases[] = {{1, 8}, {8, 8}, {0, 0}, {9, 16}, {7, 8}, {16, 16}, {17, 24}, {1000, 1000}, {1001, 1008}};
  for (const Case& c : cases) {
    // Both values are read before the call, since it moves used. 9 bytes take 16, 1001 take 1008,
    // and 0 returns the current position without moving it.
    const size_t before = memory_pools->used;
    char* expected = memory_pools->memory + before;
    void* p = pool_malloc(c.request);
    EXPECT_EQ(p, expected) << c.request;
    EXPECT_EQ(memory_pools->used - before, c.advance) << c.request;
    EXPECT_EQ((uintptr_t)p % 8, 0u) << c.request;
  }
  EXPECT_EQ(chainLength(), 1u);
}

TEST_F(MemoryPool, BlocksGrowToThePowerOfTwoRule) {
  /* 3 MiB + 3/2 * 2 MiB = 6 MiB: a block of 8 MiB. */
  char* p = (char*)pool_malloc(3 * MiB);
  ASSERT_EQ(chainLength(), 2u);
  EXPECT_EQ(memory_pools->size, 8 * MiB);
  EXPECT_EQ(memory_pools->used, 3 * MiB);
  EXPECT_EQ(p, memory_pools->memory);
  EXPECT_EQ(memory_pools->next->size, 2 * MiB);

  /* 5 MiB more fits exactly into the 8 MiB block. */
  pool_malloc(5 * MiB);
  EXPECT_EQ(chainLength(), 2u);
  EXPECT_EQ(memory_pools->used, 8 * MiB);

  /* 8 bytes + 12 MiB: a block of 16 MiB. */
  pool_malloc(1);
  // The first 2 MiB block has nothing used, yet a third block appears: older blocks are not
  // searched for room.
  ASSERT_EQ(chainLength(), 3u);
  EXPECT_EQ(memory_pools->size, 16 * MiB);
  EXPECT_EQ(memory_pools->used, 8u);

  /* 20 MiB + 24 MiB = 44 MiB: a block of 64 MiB. */
  pool_malloc(20 * MiB);
  ASSERT_EQ(chainLength(), 4u);
  EXPECT_EQ(memory_pools->size, 64 * MiB);
}

/* Requests on either side of a power of two, so that the three halves of
 * the previous block count: with the previous block's size once, or twice,
 * or a power of two strictly above, some block comes out another size. */
TEST_F(MemoryPool, TheNewBlockCountsThreeHalvesOfThePreviousOne) {
  const struct {
    size_t first, second; /* requests after pool_init; second 0: none */
    size_t newest;        /* the size of the newest block after them */
  } cases[] = {
      {5 * MiB, 0, 8 * MiB},       /* 5 + 3 = 8 MiB exactly */
      {5 * MiB + 8, 0, 16 * MiB},  /* 8 MiB + 8 bytes */
      {6 * MiB, 0, 16 * MiB},      /* 6 + 3 = 9 MiB */
      {5 * MiB, 4 * MiB, 16 * MiB},     /* 4 + 12 = 16 MiB exactly, from the 8 MiB block */
      {5 * MiB, 4 * MiB + 8, 32 * MiB}, /* 16 MiB + 8 bytes */
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    pool_init();
    pool_malloc(c.first);
    if (c.second) pool_malloc(c.second);
    EXPECT_EQ(memory_pools->size, c.newest);
    EXPECT_EQ(chainLength(), c.second ? 3u : 2u);
  }
}

TEST_F(MemoryPool, ASmallRequestThatDoesNotFitStillGrowsByTheRule) {
  // Leaves 8 bytes free, so the next request of 16 does not fit.
  pool_malloc(2 * MiB - 8);
  EXPECT_EQ(chainLength(), 1u);
  /* 16 bytes + 3 MiB: a block of 4 MiB. */
  pool_malloc(16);
  ASSERT_EQ(chainLength(), 2u);
  EXPECT_EQ(memory_pools->size, 4 * MiB);
  EXPECT_EQ(memory_pools->used, 16u);
}

TEST_F(MemoryPool, FreeKeepsTheNewestBlockAndHandsItOutZeroedAgain) {
  pool_malloc(3 * MiB);
  crv_pool_block* newest = memory_pools;
  char* first = (char*)pool_malloc(4096);
  // Non-zero bytes give the later check its meaning: first lies 3 MiB into the block, and the
  // request after pool_free covers the same range.
  memset(first, 0xAB, 4096);

  EXPECT_EQ(pool_free(), 0);
  EXPECT_EQ(memory_pools, newest);
  EXPECT_EQ(chainLength(), 1u);
  EXPECT_EQ(memory_pools->used, 0u);
  EXPECT_EQ(memory_pools->size, 8 * MiB);

  /* From the start again, over the old contents, which come back as zeros. */
  char* again = (char*)pool_malloc(3 * MiB + 4096);
  EXPECT_EQ(again, newest->memory);
  for (size_t i = 3 * MiB; i < 3 * MiB + 4096; ++i) ASSERT_EQ(again[i], 0) << i;
  EXPECT_EQ(pool_free(), 0);
  EXPECT_EQ(pool_free(), 0);
}

TEST_F(MemoryPool, AllocationBeforeAnyInitStartsTheFirstBlock) {
  crv_pool_destroy();
  EXPECT_EQ(pool_free(), 0); /* an empty pool: nothing to do */
  EXPECT_EQ(memory_pools, nullptr);
  void* p = pool_malloc(24);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(memory_pools, nullptr);
  EXPECT_EQ(memory_pools->size, 2 * MiB);
  EXPECT_EQ(memory_pools->used, 24u);
  EXPECT_EQ(p, memory_pools->memory);
}

/* Sizes whose rounding or whose new block does not fit in a size_t. */
const size_t impossibleSizes[] = {
    SIZE_MAX, SIZE_MAX - 6, SIZE_MAX - 7, SIZE_MAX / 2 + 1, (size_t)1 << 63, ((size_t)1 << 63) - 3 * MiB + 8,
};

TEST_F(MemoryPool, ImpossibleSizesGiveNullAndLeaveThePoolAlone) {
  pool_malloc(40);
  // With a 2 MiB block, growth adds 3 MiB to the request. SIZE_MAX - 6 would round up to 2^64,
  // which does not fit; SIZE_MAX - 7 is already a multiple of 8 and fails at the block size
  // instead. 2^63 - 3 MiB + 8 grows to 2^63 + 8, whose next power of two is again 2^64.
  for (size_t size : impossibleSizes) {
    EXPECT_EQ(pool_malloc(size), nullptr) << size;
    EXPECT_EQ(chainLength(), 1u) << size;
    EXPECT_EQ(memory_pools->used, 40u) << size;
  }
  /* The pool still works. */
  EXPECT_EQ(pool_malloc(8), memory_pools->memory + 40);
}

TEST_F(MemoryPool, ImpossibleSizesThrowThroughTheBoundRecord) {
  LogCapture log;
  THREAD_DATA td = {};
  pthread_setspecific(tvc_thread_data_key, &td);
  for (size_t size : impossibleSizes) {
    std::string message;
    EXPECT_TRUE(crvThrows(&td, [&] { pool_malloc(size); }, &message));
    EXPECT_EQ(message, "memory pool: cannot allocate " + std::to_string(size) + " bytes");
    EXPECT_EQ(memory_pools->used, 0u);
  }
  EXPECT_FALSE(crvThrows(&td, [&] { pool_malloc(0); }));
  // td is local to this test, so it must be unbound before it goes out of scope.
  pthread_setspecific(tvc_thread_data_key, NULL);
}

TEST_F(MemoryPool, ZeroAtTheEndOfAFullBlockAddsNoBlock) {
  pool_malloc(2 * MiB);
  EXPECT_EQ(memory_pools->used, 2 * MiB);
  // The result points one past the last byte: fine to compare, not to dereference.
  EXPECT_EQ(pool_malloc(0), memory_pools->memory + 2 * MiB);
  EXPECT_EQ(chainLength(), 1u);
}

/* Threads allocating at once get disjoint, zeroed regions. */
TEST_F(MemoryPool, ConcurrentAllocationsNeverOverlap) {
  constexpr int threads = 8;
  constexpr int perThread = 10000;
  // Sized before the threads start, so each worker writes its own element and the outer vectors do
  // not move.
  std::vector<std::vector<std::pair<unsigned char*, size_t>>> regions(threads);
  std::vector<int> notZero(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      regions[t].reserve(perThread);
      unsigned state = 12345u + (unsigned)t;
      for (int i = 0; i < perThread; ++i) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so the higher ones are used. Sizes run
        // from 1 to 200, roughly 8 million bytes in all, so the threads also meet while new blocks
        // are added.
        const size_t size = 1 + (state >> 16) % 200;
        unsigned char* p = (unsigned char*)pool_malloc(size);
        // Read before the fill: a region handed out twice would still hold a tag from 1 to 8, even
        // when the same thread got it both times.
        for (size_t k = 0; k < size; ++k) notZero[t] |= p[k];
        memset(p, t + 1, size);
        regions[t].emplace_back(p, size);
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(notZero[t], 0) << t;
    for (auto& [p, size] : regions[t]) {
      // Checked after all threads have joined, when a foreign tag would show that another thread
      // wrote here.
      for (size_t k = 0; k < size; ++k) ASSERT_EQ(p[k], (unsigned char)(t + 1)) << "thread " << t;
    }
  }
}

}  // namespace
