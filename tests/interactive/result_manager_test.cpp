/*
 * Exercises the result store through its two views: a ring of 200 time-stamped slots searched by
 * time, and a queue of 20 entries between producer and consumer. setResultData puts records in,
 * getResultData takes them out oldest first, and two semaphore counts track the used and free
 * queue entries. Both views are process-wide state, so the fixture builds them before a test and
 * releases them after it.
 */
#include "interactive/result_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class ResultManager : public ::testing::Test {
 protected:
  void SetUp() override {
    reopenResultManager();
    initializeSSD_AND_SRDF(2, 3, 3);
    allocateSSD(&record_, 2, 3, 3);
  }
  void TearDown() override {
    freeSSD(&record_);
    // Closing comes before the arrays are released, and the reopen at the end leaves an open
    // manager for whatever uses this global state next.
    closeResultManager();
    deInitializeSSD_AND_SRDF();
    reopenResultManager();
  }
  /* Stores n records at times summed step by step, as the producer makes
   * them, taking each out again so that the queue never fills. */
  void produce(int n, double h, double* t) {
    ssd out;
    allocateSSD(&out, 2, 3, 3);
    for (int i = 0; i < n; ++i) {
      *t += h;
      record_.forTimeStep = *t;
      record_.states[0] = *t * 10;
      ASSERT_TRUE(setResultData(&record_));
      getResultData(&out);
    }
    freeSSD(&out);
  }
  int slotOf(double h, double time) {
    // A miss comes back as a record with time -1.0, not as null. A hit points into ssdArray, so
    // subtracting the first element's address gives the slot.
    const ssd* r = getResultDataForTime(h, time);
    return r->forTimeStep == -1.0 ? -1 : (int)(r - &ssdArray[0]);
  }
  ssd record_;
};

TEST_F(ResultManager, LookupsInAFullRing) {
  double t = 0;
  produce(200, 0.1, &t);
  EXPECT_EQ(slotOf(0.1, 0.3), 2);
  // A time just below a stored one still finds it, which absorbs the rounding of summed steps.
  // Between two records the earlier one wins: 0.25 gives 0.2 in slot 1.
  EXPECT_EQ(slotOf(0.1, 0.3 - 1e-9), 2);
  EXPECT_EQ(slotOf(0.1, 0.25), 1);
  EXPECT_EQ(slotOf(0.1, 20.05), -1);
  EXPECT_EQ(slotOf(0.1, 0.05), -1);
}

TEST_F(ResultManager, LookupsInAWrappedRing) {
  double t = 0;
  produce(250, 0.1, &t);
  EXPECT_EQ(ssdNextFreeSlotIndex(), 50);
  // Record k lies in slot (k - 1) % 200. Time 20.1 is record 201, so slot 0; record 250 took slot
  // 49 from time 5.0, leaving 5.1 in slot 50 as the oldest.
  const struct {
    double time;
    int slot;
  } cases[] = {{5.1, 50}, {10.0, 99}, {20.0, 199}, {20.1, 0}, {25.0, 49}, {5.0, -1}, {25.1, -1}};
  for (const auto& c : cases) EXPECT_EQ(slotOf(0.1, c.time), c.slot) << c.time;
  EXPECT_NEAR(getMinTime_inSSD(), 5.1, 1e-9);
  EXPECT_NEAR(getMaxTime_inSSD(), 25.0, 1e-9);
  /* A rewind to 10.0 empties everything newer and writes next after it. */
  lockMutexSSD();
  // The lookup returns a pointer into the ring, so the lock spans both the lookup and the cut.
  truncateSSDAfter(getResultDataForTime(0.1, 10.0));
  releaseMutexSSD();
  EXPECT_EQ(ssdNextFreeSlotIndex(), 100);
  EXPECT_EQ(slotOf(0.1, 12.0), -1);
  EXPECT_EQ(slotOf(0.1, 9.0), 89);
}

TEST_F(ResultManager, ADrainEmptiesTheQueue) {
  for (int i = 1; i <= 5; ++i) {
    record_.forTimeStep = i * 0.1;
    ASSERT_TRUE(setResultData(&record_));
  }
  EXPECT_EQ(ghSemaphore_NumberUsedSlots().Count(), 5u);
  resetSRDFAfterChangetime();
  EXPECT_EQ(ghSemaphore_NumberUsedSlots().Count(), 0u);
  EXPECT_EQ(ghSemaphore_NumberFreeSlots().Count(), 20u);
  EXPECT_EQ(srdfQueuedCount(), 0);
}

TEST_F(ResultManager, FiltersAfterAStopAndARewind) {
  resetSSDArrayWithNullSSD(2, 3, 3);
  const struct {
    bool changetime;
    double armedAt, time;
    bool stored;
  } cases[] = {
      {false, 0, 0.5, false},   {false, 0, 2.220446049250313e-13, true}, {false, 0, 0.0, true},
      {true, 0.3, 0.31, false}, {true, 0.3, 0.30009, true},              {true, 0.3, 0.29, false},
  };
  for (const auto& c : cases) {
    resetSRDFAfterChangetime();
    if (c.changetime) setSimulationTimeReversed(c.armedAt);
    if (!c.changetime) resetSSDArrayWithNullSSD(2, 3, 3);
    record_.forTimeStep = c.time;
    // True comes back for a dropped record too, so only the queue counts tell the outcomes apart.
    ASSERT_TRUE(setResultData(&record_));
    EXPECT_EQ(srdfQueuedCount(), c.stored ? 1 : 0) << c.time;
    /* A dropped record gives its entry back. */
    EXPECT_EQ(ghSemaphore_NumberFreeSlots().Count() + ghSemaphore_NumberUsedSlots().Count(), 20u);
    EXPECT_EQ(ghSemaphore_NumberUsedSlots().Count(), c.stored ? 1u : 0u);
  }
}

TEST_F(ResultManager, DroppedRecordsNeverReachTheConsumer) {
  setSimulationTimeReversed(1.1);
  std::vector<double> got;
  std::thread consumer([&] {
    ssd out;
    allocateSSD(&out, 2, 3, 3);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < 20 && std::chrono::steady_clock::now() < end) {
      if (getResultData(&out)) got.push_back(out.forTimeStep);
    }
    freeSSD(&out);
  });
  for (int i = 1; i <= 30; ++i) {
    record_.forTimeStep = i * 0.1;
    ASSERT_TRUE(setResultData(&record_));
  }
  consumer.join();
  ASSERT_EQ(got.size(), 20u);
  // Times 0.1 to 1.0 are dropped; 1.1 matches the armed time and lifts the filter, leaving 20
  // records up to 3.0. The join above lets got be read without a lock.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], (11 + (int)i) * 0.1, 1e-12);
}

TEST_F(ResultManager, AFullQueueBlocksTheProducerUntilATakeOrAClose) {
  for (int i = 1; i <= 20; ++i) {
    record_.forTimeStep = i;
    ASSERT_TRUE(setResultData(&record_));
  }
  std::atomic<int> stored{0};
  std::thread producer([&] {
    record_.forTimeStep = 21;
    if (setResultData(&record_)) stored++;
    // The one take below frees a single entry, which 21 uses, so this store waits until the close
    // makes it return false.
    record_.forTimeStep = 22;
    if (setResultData(&record_)) stored++;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stored.load(), 0);
  ssd out;
  allocateSSD(&out, 2, 3, 3);
  EXPECT_TRUE(getResultData(&out));
  EXPECT_EQ(out.forTimeStep, 1.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stored.load(), 1);
  // Must come before the join, since the producer is still waiting for a free entry.
  closeResultManager();
  producer.join();
  EXPECT_EQ(stored.load(), 1);
  freeSSD(&out);
}

}  // namespace
