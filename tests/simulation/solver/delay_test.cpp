#include "simulation/solver/delay.h"

#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_model_events.h"
#include "simulation/model_data_helpers.h"
#include "util/error_stream.h"

namespace {

class DelayTest : public ::testing::Test {
 protected:
  TestModelEventsScope scope;
  TestInstance instance;
  DATA* data = &instance.data;
  void* previous = nullptr;

  void SetUp() override {
    crv_runtime_start();
    /* ring operations throw through the record bound to the thread */
    previous = pthread_getspecific(tvc_thread_data_key);
    pthread_setspecific(tvc_thread_data_key, &instance.threadData);
    ASSERT_TRUE(instance.build(testModelEventsCounts(1, 0, 0)));
    initDelay(data, 0.0);
  }
  void TearDown() override {
    instance.release();
    pthread_setspecific(tvc_thread_data_key, previous);
  }
  RINGBUFFER* ring() { return data->simulationInfo.delayStructure[0]; }
  void store(double time, double value, double delayMax = 100.0) {
    storeDelayedExpression(data, 0, value, time, 0.0, delayMax);
  }
  std::vector<double> storedTimes() {
    std::vector<double> times;
    for (int i = 0; i < ringBufferLength(ring()); ++i) times.push_back(((double*)getRingData(ring(), i))[0]);
    return times;
  }
  std::string thrown(const std::function<void()>& body) {
    std::string message;
    EXPECT_TRUE(crvThrows(&instance.threadData, body, &message));
    return message;
  }
};

TEST_F(DelayTest, StartTimeComesFromInitDelay) {
  initDelay(data, 2.5);
  EXPECT_EQ(data->simulationInfo.tStart, 2.5);
}

TEST_F(DelayTest, LooksUpExactMatchesAndInterpolates) {
  store(0.0, 10.0);
  store(1.0, 20.0);
  store(2.0, 30.0);
  struct Case {
    double time, delayTime, currentValue, expected;
  } cases[] = {
      {2.5, 1.0, 0.0, 25.0},   /* between stored entries */
      {2.0, 1.0, 0.0, 20.0},   /* exact match */
      {1.25, 0.25, 0.0, 20.0}, /* exact match, not the last entry */
      {3.0, 0.5, 40.0, 35.0},  /* between the last entry and the current value */
      {2.0, 0.0, 99.0, 30.0},  /* the last entry itself */
      {3.0, 0.0, 40.0, 40.0},  /* no delay: the current value */
      {0.5, 1.0, 99.0, 10.0},  /* before tStart + delayTime: the first entry */
      {1.0, 1.0, 99.0, 10.0},
      {0.0, 1.0, 99.0, 99.0}, /* at tStart: the current value */
      {-1.0, 0.5, 98.0, 98.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(delayImpl(data, 0, c.currentValue, c.time, c.delayTime), c.expected)
        << "time " << c.time << " delay " << c.delayTime;
}

TEST_F(DelayTest, AnEmptyHistoryAnswersTheCurrentValue) {
  EXPECT_EQ(delayImpl(data, 0, 7.0, 5.0, 1.0), 7.0);
}

TEST_F(DelayTest, InterpolatesExactlyOnALinearHistory) {
  /* x = 3t + 1 stored every 0.125 up to t = 4, then asked for at times and
   * delays between the entries */
  for (int k = 0; k <= 32; ++k) store(k * 0.125, 3.0 * (k * 0.125) + 1.0, 10.0);
  for (double t = 1.0; t <= 4.3; t += 0.0371) {
    for (double d : {0.05, 0.5, 0.999, 1.0}) {
      double current = 3.0 * t + 1.0; /* the current value continues the line */
      EXPECT_NEAR(delayImpl(data, 0, current, t, d), 3.0 * (t - d) + 1.0, 1e-12) << t << " " << d;
    }
  }
}

TEST_F(DelayTest, StoringDropsWhatTheLongestDelayCannotReach) {
  for (int t = 0; t <= 4; ++t) store(t, 10.0 * t);
  store(5.0, 50.0, 2.0);
  /* 3 is the last entry at or before 5 - 2, and 2 the one before it */
  EXPECT_EQ(storedTimes(), (std::vector<double>{2, 3, 4, 5}));
  EXPECT_EQ(delayImpl(data, 0, 55.0, 5.5, 2.25), 32.5);
}

TEST_F(DelayTest, LongHistoriesWrapAndGrowWithoutLosingOrder) {
  /* 3000 entries 0.1 apart with delayMax 150 keep about 1500: the ring of 1024
   * grows and, pruned from the front, wraps */
  for (int k = 0; k < 3000; ++k) store(k * 0.1, 3.0 * (k * 0.1) + 1.0, 150.0);
  std::vector<double> times = storedTimes();
  ASSERT_GE(times.size(), 1500u);
  EXPECT_LE(times.size(), 1503u);
  EXPECT_LE(times.front(), 299.9 - 150.0);
  for (size_t i = 1; i < times.size(); ++i) ASSERT_LT(times[i - 1], times[i]);
  EXPECT_GT(ring()->bufferSize, 1024);
  EXPECT_NEAR(delayImpl(data, 0, 0.0, 299.9, 149.93), 3.0 * (299.9 - 149.93) + 1.0, 1e-9);
  EXPECT_NEAR(delayImpl(data, 0, 0.0, 299.9, 12.345), 3.0 * (299.9 - 12.345) + 1.0, 1e-9);
}

TEST_F(DelayTest, ErrorsCarryTheirTexts) {
  LogCapture log;
  store(0.0, 1.0);
  initDelay(data, 1.0);
  EXPECT_EQ(thrown([&] { storeDelayedExpression(data, 1, 0.0, 2.0, 1.0, 1.0); }),
            "storeDelayedExpression: invalid expression number 1");
  EXPECT_EQ(thrown([&] { storeDelayedExpression(data, -1, 0.0, 2.0, 1.0, 1.0); }),
            "storeDelayedExpression: invalid expression number -1");
  EXPECT_EQ(thrown([&] { storeDelayedExpression(data, 0, 0.0, 0.5, 1.0, 1.0); }),
            "storeDelayedExpression: time is smaller than starting time. Value ignored");
  EXPECT_EQ(thrown([&] { delayImpl(data, 1, 0.0, 2.0, 1.0); }), "invalid exprNumber = 1");
  EXPECT_EQ(thrown([&] { delayImpl(data, -3, 0.0, 2.0, 1.0); }), "invalid exprNumber = -3");
  EXPECT_EQ(thrown([&] { delayImpl(data, 0, 0.0, 2.0, -0.5); }), "Negative delay requested -0.5");
  EXPECT_EQ(thrown([&] { delayImpl(data, 0, 0.0, 2.0, NAN); }), "Negative delay requested: delayTime = nan");
  EXPECT_EQ(ringBufferLength(ring()), 1);
}

TEST_F(DelayTest, LogsItsSteps) {
  store(0.0, 10.0);
  store(1.0, 20.0);
  store(2.0, 30.0);
  LogCapture log;
  useStream[LOG_EVENTS] = 1;
  EXPECT_EQ(delayImpl(data, 0, 40.0, 3.0, 0.5), 35.0);
  EXPECT_EQ(delayImpl(data, 0, 40.0, 2.0, 1.0), 20.0);
  std::string text = log.take();
  const char* lines[] = {
      "LOG_EVENTS        | info    | delayImpl: exprNumber = 0, exprValue = 40, time = 3, delayTime = 0.5\n",
      "LOG_EVENTS        | info    | delayImpl: find the row  2.5 = 2\n",
      "LOG_EVENTS        | info    | delayImpl: times 2 and 3\n",
      "LOG_EVENTS        | info    | delayImpl: values 30 and  40\n",
      "LOG_EVENTS        | info    | delayImpl: Linear interpolation of 2.5 between 2 and 3\n",
      "LOG_EVENTS        | info    | delayImpl: Linear interpolation of 2.5 value: 30 and 40 = 35\n",
      "LOG_EVENTS        | info    | findTime 1.000000e+00\n",
      "LOG_EVENTS        | info    | delayImpl: Exact match at 1 = 20\n",
  };
  size_t at = 0;
  for (const char* line : lines) {
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin\n" << text;
    at = found;
  }
  store(3.0, 40.0, 1.5);
  EXPECT_NE(log.take().find("LOG_EVENTS        | info    | storeDelayed[0] 3:40 position=4\n"), std::string::npos);
}

/* The kit's model stores x after every accepted step and computes
 * xDelayed = delay(x, 1) among its algebraics, as generated code does. */
TEST_F(DelayTest, TheTestModelDelaysItsState) {
  SIMULATION_DATA* now = data->localData[0];
  for (int k = 0; k <= 12; ++k) {
    now->timeValue = 0.25 * k;
    now->realVars[0] = 2.0 * now->timeValue; /* x = 2t */
    updateContinuousSystem(data);
  }
  EXPECT_EQ(testModelEvents.calls[TEST_SLOT_STORE_DELAYED], 13);
  EXPECT_EQ(now->realVars[2], 2.0 * (3.0 - 1.0));
  now->timeValue = 3.1;
  now->realVars[0] = 6.2;
  updateContinuousSystem(data);
  EXPECT_NEAR(now->realVars[2], 2.0 * 2.1, 1e-12);
  /* delayMax 2: nothing older than one entry before t - 2 is kept */
  EXPECT_GE(((double*)getRingData(ring(), 1))[0], 3.1 - 2.0 - 0.25);
}

}  // namespace
