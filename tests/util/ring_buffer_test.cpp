/*
 * Tests a growable ring of fixed-size items by filling, draining and rotating it, then reading
 * both the items and the struct's own fields to see where they lie. The fixture binds a zeroed
 * thread record before each test, because a failed range check throws through the bound record,
 * and puts the former binding back afterwards. Item indexes are logical, with 0 meaning the item
 * at firstElement, while firstElement itself is a slot in the buffer.
 */
#include "util/ring_buffer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "util/error_stream.h"

namespace {

/* Ring operations throw through the record bound to the thread. */
class RingBufferTest : public ::testing::Test {
 protected:
  THREAD_DATA threadData{};
  void* previous = nullptr;
  void SetUp() override {
    crv_runtime_start();
    previous = pthread_getspecific(tvc_thread_data_key);
    pthread_setspecific(tvc_thread_data_key, &threadData);
  }
  void TearDown() override { pthread_setspecific(tvc_thread_data_key, previous); }

  // Reads the item as an int, so it suits only rings allocated with sizeof(int).
  static int at(RINGBUFFER* rb, int i) { return *static_cast<int*>(getRingData(rb, i)); }
  // Passes the address of its own parameter, which is gone on return, so the tests hold only if
  // the ring copies the item's bytes.
  static void append(RINGBUFFER* rb, int v) { appendRingData(rb, &v); }
};

TEST_F(RingBufferTest, GrowsFromOneSlotKeepingOrder) {
  RINGBUFFER* rb = allocRingBuffer(0, sizeof(int));
  EXPECT_EQ(rb->bufferSize, 1);
  append(rb, 10);
  append(rb, 11);
  EXPECT_EQ(rb->bufferSize, 2);
  append(rb, 12);
  // A full ring doubles on the next append: 11 took it from 1 slot to 2, and 12 takes it from 2 to
  // 4.
  EXPECT_EQ(rb->bufferSize, 4);
  // Stops the test on a wrong length, before the loop reads indexes that might be out of range.
  ASSERT_EQ(ringBufferLength(rb), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(at(rb, i), 10 + i);
  freeRingBuffer(rb);
}

TEST_F(RingBufferTest, ExpandingAWrappedRingLinearisesIt) {
  RINGBUFFER* rb = allocRingBuffer(3, sizeof(int));
  append(rb, 1);
  append(rb, 2);
  append(rb, 3);
  dequeueNFirstRingDatas(rb, 2); /* first element now in slot 2 */
  append(rb, 4);
  append(rb, 5);
  EXPECT_EQ(rb->firstElement, 2);
  append(rb, 6); /* full: expands */
  // The slots held 4, 5, 3 before the growth. Afterwards the items lie in logical order from slot
  // 0, so indexes 0 to 3 read 3, 4, 5, 6.
  EXPECT_EQ(rb->bufferSize, 6);
  EXPECT_EQ(rb->firstElement, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(at(rb, i), 3 + i);
  freeRingBuffer(rb);
}

TEST_F(RingBufferTest, RotationMovesTheStartBackAndRefreshesTheLookup) {
  RINGBUFFER* rb = allocRingBuffer(3, sizeof(int));
  append(rb, 0);
  append(rb, 1);
  append(rb, 2);
  rb->firstElement = 2; /* element 0 is the value in slot 2 */
  // Logical 0, 1, 2 are slots 2, 0, 1, so the last value is 1. Rotating by one moves the start to
  // slot 1 and makes that value the first.
  int formerLast = at(rb, 2);
  void* lookup[3];
  rotateRingBuffer(rb, 1, lookup);
  EXPECT_EQ(rb->firstElement, 1);
  EXPECT_EQ(at(rb, 0), formerLast);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup[i], getRingData(rb, i));
  freeRingBuffer(rb);
}

TEST_F(RingBufferTest, BadIndexesThrowWithTheirMessages) {
  RINGBUFFER* rb = allocRingBuffer(3, sizeof(int));
  std::string message;
  EXPECT_TRUE(crvThrows(&threadData, [&] { getRingData(rb, 0); }, &message));
  EXPECT_EQ(message, "empty RingBuffer");
  append(rb, 7);
  append(rb, 8);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"index nElements", [&] { getRingData(rb, 2); }, "index [2] out of range [0:1]"},
      {"negative index", [&] { getRingData(rb, -1); }, "index [-1] out of range [0:1]"},
      {"dequeue everything", [&] { dequeueNFirstRingDatas(rb, 2); }, "index [2] out of range [0:1]"},
      {"rotate too far", [&] { rotateRingBuffer(rb, 5, nullptr); }, "index [5] out of range [0:1]"},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(crvThrows(&threadData, c.call, &message)) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
  // Dequeuing shares the bound of a read: with two items a count of 2 is refused, while 0 is
  // accepted and changes nothing. The length and first item also show that the refused calls left
  // the ring as it was.
  dequeueNFirstRingDatas(rb, 0);
  EXPECT_EQ(ringBufferLength(rb), 2);
  EXPECT_EQ(at(rb, 0), 7);
  freeRingBuffer(rb);
}

/* The four fields go to "LOG_UTIL" under one heading, and only while that
 * stream is on. */
TEST_F(RingBufferTest, InfoLogsTheFourFieldsUnderOneHeading) {
  RINGBUFFER* rb = allocRingBuffer(4, 16); /* items of 16 bytes, as the delay rings */
  double item[2] = {0.0, 0.0};
  for (int i = 0; i < 3; ++i) appendRingData(rb, item);
  dequeueNFirstRingDatas(rb, 1);
  LogCapture log;
  infoRingBuffer(rb);
  EXPECT_EQ(log.take(), "");

  useStream[LOG_UTIL] = 1;
  infoRingBuffer(rb);
  const std::string nested = "|                 | |       | | ";
  EXPECT_EQ(log.take(), logLine("LOG_UTIL", "info", "RingBuffer-Info") +
                            nested + "itemSize: 16 [size of one item in bytes]\n" +
                            nested + "firstElement: 1 [position of first element in buffer]\n" +
                            nested + "nElements: 2 [number of elements in buffer]\n" +
                            nested + "bufferSize: 4 [number of elements which could be stored in buffer]\n");
  // The heading's nesting must be closed again, or later log lines would stay indented under it.
  EXPECT_EQ(level[LOG_UTIL], 0);
  freeRingBuffer(rb);
}

}  // namespace
