/*
 * Checks two allocation tables against the collector and the pool behind them: one hands out
 * collected memory, the other takes blocks from a chain of pools and strings from the C heap. The
 * fixture starts the collector and unbinds the thread's record, because the binding decides how
 * failure shows: a refused size gives null without a record and throws through a bound one. Tests
 * that need the throw bind a local record and unbind it before it goes out of scope. The last
 * tests drive failures through a countdown hook and let several threads allocate while another
 * collects.
 */
#include "util/crv_alloc_interface.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#define GC_THREADS
#include <gc/gc.h>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "util/memory_pool.h"
#include "util/thread_data.h"

namespace {

/* No record bound to the thread while a test runs; the previous binding comes
 * back afterwards. */
class AllocInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    crv_alloc_interface.init();
    previous_ = pthread_getspecific(tvc_thread_data_key);
    pthread_setspecific(tvc_thread_data_key, NULL);
  }
  // The pool chain is global, so it is destroyed after each test; the pooled test relies on this
  // when it expects its first block at the very start of the pool's memory.
  void TearDown() override {
    crv_pool_destroy();
    pthread_setspecific(tvc_thread_data_key, previous_);
  }
  void* previous_ = nullptr;
};

// malloc and malloc_atomic share one signature, so swapping them would still compile; the offsets
// catch that, and the total size shows there is no seventh member or padding.
TEST_F(AllocInterface, SixOperationsInTheirOrder) {
  const size_t word = sizeof(void*);
  EXPECT_EQ(sizeof(ALLOC_INTERFACE), 6 * word);
  EXPECT_EQ(offsetof(ALLOC_INTERFACE, init), 0 * word);
  EXPECT_EQ(offsetof(ALLOC_INTERFACE, malloc), 1 * word);
  EXPECT_EQ(offsetof(ALLOC_INTERFACE, malloc_atomic), 2 * word);
  EXPECT_EQ(offsetof(ALLOC_INTERFACE, malloc_string), 3 * word);
  EXPECT_EQ(offsetof(ALLOC_INTERFACE, strdup), 4 * word);
  EXPECT_EQ(offsetof(ALLOC_INTERFACE, collect_a_little), 5 * word);
}

TEST_F(AllocInterface, CollectorTableGivesCollectedZeroedMemory) {
  crv_alloc_interface.init(); /* a second start is harmless */
  EXPECT_NE(GC_is_init_called(), 0);
  EXPECT_NE(GC_thread_is_registered(), 0);

  // The collector library does not promise cleared memory for atomic blocks, so the zero check
  // matters most for the second entry.
  void* (*const allocators[])(size_t) = {crv_alloc_interface.malloc, crv_alloc_interface.malloc_atomic};
  for (auto allocate : allocators) {
    // Size 0 must still give a real collected object, not null; the loop over its bytes then
    // simply has no turns.
    for (size_t size : {(size_t)0, (size_t)1, (size_t)100, (size_t)100000}) {
      unsigned char* p = (unsigned char*)allocate(size);
      ASSERT_NE(p, nullptr) << size;
      EXPECT_NE(GC_base(p), nullptr) << size;
      EXPECT_GE(GC_size(p), size);
      for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << size;
    }
  }
  char* text = crv_alloc_interface.malloc_string(6);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(GC_base(text), nullptr);
  char* copy = crv_alloc_interface.strdup("a text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "a text");
  EXPECT_NE(GC_base(copy), nullptr);
  EXPECT_EQ(crv_alloc_interface.strdup(NULL), nullptr);
}

TEST_F(AllocInterface, CollectorTableCollectALittleDoesNothing) {
  EXPECT_EQ(GC_collect_a_little_or_not(), 0);
  char* kept = crv_alloc_interface.strdup("kept");
  // The collector numbers its collections, so an unchanged number shows that the call ran none.
  const GC_word collections = GC_get_gc_no();
  EXPECT_EQ(crv_alloc_interface.collect_a_little(), 0);
  EXPECT_EQ(GC_get_gc_no(), collections);
  EXPECT_STREQ(kept, "kept");
}

TEST_F(AllocInterface, PooledTableUsesThePoolAndTheHeap) {
  crv_alloc_interface_pooled.init();
  ASSERT_NE(memory_pools, nullptr);
  EXPECT_EQ(memory_pools->size, 2097152u);

  char* a = (char*)crv_alloc_interface_pooled.malloc(3);
  char* b = (char*)crv_alloc_interface_pooled.malloc_atomic(16);
  EXPECT_EQ(a, memory_pools->memory);
  // Requests are rounded up to multiples of 8: 3 bytes take 8, so the next block starts at offset
  // 8, and its 16 bytes bring the use to 24.
  EXPECT_EQ(b, memory_pools->memory + 8);
  EXPECT_EQ(memory_pools->used, 24u);

  /* The heap's: the caller frees them, and the pool does not move. */
  char* text = crv_alloc_interface_pooled.malloc_string(5);
  ASSERT_NE(text, nullptr);
  char* copy = crv_alloc_interface_pooled.strdup("pooled");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "pooled");
  // A null base means the address is not in the collector's heap, which is why the copy has to go
  // to free.
  EXPECT_EQ(GC_base(copy), nullptr);
  EXPECT_EQ(memory_pools->used, 24u);
  free(text);
  free(copy);
  EXPECT_EQ(crv_alloc_interface_pooled.strdup(NULL), nullptr);

  // 3 << 20 is 3145728 bytes, more than the 2097152 of the first pool, so a second one must be
  // chained. For this table collect_a_little then cuts the chain back to one pool and resets its
  // use to 0, so earlier pool blocks must no longer be used.
  crv_alloc_interface_pooled.malloc(3 << 20);
  EXPECT_NE(memory_pools->next, nullptr);
  EXPECT_EQ(crv_alloc_interface_pooled.collect_a_little(), 0);
  EXPECT_EQ(memory_pools->next, nullptr);
  EXPECT_EQ(memory_pools->used, 0u);
}

TEST_F(AllocInterface, TypedHelpersSizeByTheirElementType) {
  const long n = 37;
  struct Case {
    const char* name;
    void* p;
    size_t elementSize;
  };
  const Case cases[] = {
      {"real", real_alloc(n), sizeof(double)},           {"integer", integer_alloc(n), sizeof(modelica_integer)},
      {"string", string_alloc(n), sizeof(const char*)},  {"boolean", boolean_alloc(n), 1},
      {"size", size_alloc(n), sizeof(int)},              {"index", index_alloc(n), sizeof(int*)},
      {"generic", generic_alloc(n, 24), 24},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.p, nullptr) << c.name;
    // GC_size reports the block's real size, which may be rounded up, so this is a lower bound: 37
    // reals need at least 37 * 8 = 296 bytes.
    EXPECT_GE(GC_size(c.p), n * c.elementSize) << c.name;
    /* Every byte is writable. */
    memset(c.p, 0x5A, n * c.elementSize);
  }
  EXPECT_NE(real_alloc(0), nullptr);
}

/* A text that only a string array refers to stays alive: the array is
 * scanned. */
__attribute__((noinline)) modelica_string* makeTexts(int n) {
  // Kept out of line so that the pointers to the single texts stay in this function's frame and
  // are less likely to linger in the caller's, where the conservative stack scan would keep the
  // texts alive by itself.
  modelica_string* texts = string_alloc(n);
  for (int i = 0; i < n; ++i) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "text number %d", i);
    texts[i] = crv_alloc_interface.strdup(buffer);
  }
  return texts;
}

// Allocates about 2 MB of short-lived blocks and fills them, so that memory wrongly reclaimed is
// likely to be reused and overwritten, turning a lost object into a visible mismatch.
__attribute__((noinline)) void churn() {
  for (int i = 0; i < 2000; ++i) {
    char* junk = (char*)crv_alloc_interface.malloc_atomic(1000);
    memset(junk, 0x77, 1000);
  }
}

TEST_F(AllocInterface, TextsReferredToOnlyByAStringArraySurviveCollections) {
  const int n = 200;
  modelica_string* texts = makeTexts(n);
  for (int round = 0; round < 3; ++round) {
    GC_gcollect();
    churn();
  }
  for (int i = 0; i < n; ++i) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "text number %d", i);
    ASSERT_STREQ(texts[i], buffer) << i;
  }
}

TEST_F(AllocInterface, SizesThatCannotBeHadGiveNullWithoutARecord) {
  // The product of count and element size does not fit in size_t here, and a negative count would
  // turn into a huge one if merely converted; both must be refused, not wrapped.
  EXPECT_EQ(generic_alloc(LONG_MAX, 16), nullptr);
  EXPECT_EQ(generic_alloc(-1, 8), nullptr);
  EXPECT_EQ(real_alloc(-5), nullptr);
  EXPECT_EQ(index_alloc(LONG_MAX), nullptr);
  EXPECT_EQ(crv_alloc_interface.malloc(SIZE_MAX), nullptr);
  EXPECT_EQ(crv_alloc_interface.malloc_atomic(SIZE_MAX - 100), nullptr);
  EXPECT_EQ(crv_alloc_interface.malloc_string(SIZE_MAX), nullptr);
  // Rounding SIZE_MAX up to a multiple of 8 would wrap to 0, so a refusal here also shows that no
  // tiny block is handed out instead.
  EXPECT_EQ(crv_alloc_interface_pooled.malloc(SIZE_MAX), nullptr);
}

TEST_F(AllocInterface, SizesThatCannotBeHadThrowThroughTheBoundRecord) {
  LogCapture log;
  THREAD_DATA td = {};
  pthread_setspecific(tvc_thread_data_key, &td);
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // The typed helpers report the count as given, sign included, with the element size; the table
  // entries report bytes, and the pool uses its own prefix.
  const Case cases[] = {
      {[] { generic_alloc(LONG_MAX, 16); },
       "out of memory: cannot allocate " + std::to_string(LONG_MAX) + " elements of 16 bytes"},
      {[] { real_alloc(-3); }, "out of memory: cannot allocate -3 elements of 8 bytes"},
      {[] { crv_alloc_interface.malloc(SIZE_MAX); },
       "out of memory: cannot allocate " + std::to_string(SIZE_MAX) + " bytes"},
      {[] { crv_alloc_interface.malloc_atomic(SIZE_MAX); },
       "out of memory: cannot allocate " + std::to_string(SIZE_MAX) + " bytes"},
      {[] { crv_alloc_interface_pooled.malloc_atomic(SIZE_MAX); },
       "memory pool: cannot allocate " + std::to_string(SIZE_MAX) + " bytes"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_TRUE(crvThrows(&td, c.call, &message)) << c.message;
    EXPECT_EQ(message, c.message);
  }
  pthread_setspecific(tvc_thread_data_key, NULL);
}

/* The forms without the throw give null whatever record is bound; the
 * failure hook fails the one allocation it names, through the table too. */
TEST_F(AllocInterface, CollectedFormsWithoutTheThrowAndTheFailureHook) {
  LogCapture log;
  THREAD_DATA td = {};
  pthread_setspecific(tvc_thread_data_key, &td);
  std::string message;
  EXPECT_FALSE(crvThrows(&td, [] {
    EXPECT_EQ(crv_collected_malloc_or_null(SIZE_MAX), nullptr);
    EXPECT_EQ(crv_collected_malloc_atomic_or_null(SIZE_MAX), nullptr);
    // The count starts at the next collected allocation: the first succeeds, the second fails, and
    // the third succeeds again.
    crv_collector_fail_at(2);
    EXPECT_NE(crv_collected_malloc_or_null(8), nullptr);
    EXPECT_EQ(crv_collected_malloc_atomic_or_null(8), nullptr);
    unsigned char* p = (unsigned char*)crv_collected_malloc_atomic_or_null(8);
    ASSERT_NE(p, nullptr) << "the hook fails once";
    EXPECT_NE(GC_base(p), nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
  }));
  crv_collector_fail_at(1);
  EXPECT_TRUE(crvThrows(&td, [] { crv_alloc_interface.malloc(16); }, &message));
  EXPECT_EQ(message, "out of memory: cannot allocate 16 bytes");
  crv_collector_fail_at(1);
  EXPECT_TRUE(crvThrows(&td, [] { crv_alloc_interface.strdup("text"); }, &message));
  // Four characters and the terminating zero make 5 bytes.
  EXPECT_EQ(message, "out of memory: cannot allocate 5 bytes");
  crv_collector_fail_at(0);
  pthread_setspecific(tvc_thread_data_key, NULL);
}

/* Threads that allocate through the table are known to the collector: what
 * only their stacks refer to survives collections made meanwhile by another
 * thread, and the collector keeps working after they end. */
struct Cell {
  Cell* next;
  long value;
};

TEST_F(AllocInterface, AllocatingThreadsAreRegisteredWithTheCollector) {
  constexpr int threads = 4;
  constexpr long cells = 5000;
  std::atomic<int> running{threads};
  std::vector<int> registered(threads, 0), intact(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // The volatile pointer is written back to the worker's stack on each update, giving the
      // collector a root there. Every other cell hangs on its predecessor, so losing one would
      // lose or corrupt the rest of the list.
      Cell* volatile head = nullptr;
      for (long i = 0; i < cells; ++i) {
        Cell* c = (Cell*)crv_alloc_interface.malloc(sizeof(Cell));
        c->next = head;
        c->value = i;
        head = c;
        if (i % 1000 == 0) churn();
      }
      // Asked inside the worker, since the answer concerns the calling thread.
      registered[t] = GC_thread_is_registered();
      long expected = cells - 1, seen = 0;
      int ok = 1;
      // Cells were pushed at the front, so the values run from 4999 down to 0; counting them as
      // well catches a list that ends early.
      for (Cell* c = head; c; c = c->next, --expected, ++seen) ok &= c->value == expected;
      intact[t] = ok && seen == cells;
      running.fetch_sub(1);
    });
  }
  while (running.load() > 0) {
    GC_gcollect();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Joining comes before the results are read, so the workers' writes to both vectors are complete
  // and visible.
  for (auto& w : workers) w.join();
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(registered[t], 1) << t;
    EXPECT_EQ(intact[t], 1) << t;
  }
  // Collects once more after the workers have ended, when their stacks must no longer be scanned.
  GC_gcollect();
  EXPECT_NE(crv_alloc_interface.malloc(64), nullptr);
}

}  // namespace
