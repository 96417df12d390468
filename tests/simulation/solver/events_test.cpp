/*
 * Drives the event functions without an integrator: the model's states are straight lines in time,
 * so each crossing time is known in advance. Sample tests go through initSample and
 * checkForSampleEvent. State event tests fake an accepted step with step(), let checkEvents fill
 * solver.eventLst and move the current time to the event, then let handleEvents process and empty
 * the list. The global testModelEvents supplies the model's slopes, crossings and samples and
 * records its calls. The chattering tests skip the search and feed handleEvents directly.
 */
#include "simulation/solver/events.h"

#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>
#include <string.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_model_events.h"
#include "simulation/model_data_helpers.h"
#include "util/error_stream.h"
#include "util/flags.h"

namespace {

class EventsTest : public ::testing::Test {
 protected:
  TestModelEventsScope scope;
  TestInstance instance;
  DATA* data = &instance.data;
  SIMULATION_INFO* si = &instance.data.simulationInfo;
  // Zero-initialised, so the counters start at 0 and eventLst is null until build() allocates it.
  SOLVER_INFO solver{};
  // One entry per state, filled by build(); setPoint() takes the number of states from its length.
  std::vector<double> offsets;
  void* previous = nullptr;

  void SetUp() override {
    crv_runtime_start();
    /* list operations throw through the record bound to the thread */
    previous = pthread_getspecific(tvc_thread_data_key);
    pthread_setspecific(tvc_thread_data_key, &instance.threadData);
  }
  void TearDown() override {
    freeList(solver.eventLst);
    instance.release();
    // The flag is global and would otherwise carry over into later tests.
    crv_flag[FLAG_ABORT_SLOW_SIMULATION] = 0;
    pthread_setspecific(tvc_thread_data_key, previous);
  }

  /* The events model with states x_i(t) = slope_i t + offset_i. */
  void build(std::vector<double> slopes, std::vector<TestZeroCrossing> zeroCrossings,
             std::vector<TestSample> samples = {}, std::vector<double> stateOffsets = {}) {
    // The global description is filled before the instance is built, and its counts are derived
    // from the same vectors.
    testModelEvents.stateSlopes = slopes;
    testModelEvents.zeroCrossings = zeroCrossings;
    testModelEvents.samples = samples;
    offsets = stateOffsets;
    // Offsets the caller leaves out become 0, so a model with slopes alone has states that start
    // at the origin.
    offsets.resize(slopes.size(), 0.0);
    ASSERT_TRUE(instance.build(
        testModelEventsCounts((long)slopes.size(), (long)zeroCrossings.size(), (long)samples.size(), 0)));
    solver.eventLst = allocList(sizeof(long));
    // The chattering tests measure their time spans against this step size.
    si->stepSize = 1.0;
  }
  void setPoint(double t) {
    data->localData[0]->timeValue = t;
    for (size_t i = 0; i < offsets.size(); ++i)
      data->localData[0]->realVars[i] = testModelEvents.stateSlopes[i] * t + offsets[i];
  }
  /* One accepted step from t0 to t1, as the integration loop leaves it. */
  void step(double t0, double t1) {
    // The crossings at t0 must be evaluated and the point stored before setPoint(t1) overwrites
    // the states; the search for an event needs both ends of the step.
    setPoint(t0);
    data->callback->function_ZeroCrossings(data, si->zeroCrossings);
    storeOldValues(data);
    setPoint(t1);
    saveZeroCrossings(data);
    solver.currentTime = t1;
  }
  std::vector<long> events() {
    std::vector<long> out;
    // An empty list is answered here, without asking it for a first node.
    if (listLen(solver.eventLst) == 0) return out;
    for (LIST_NODE* n = listFirstNode(solver.eventLst); n; n = listNextNode(n)) out.push_back(*(long*)listNodeData(n));
    return out;
  }
  long calls(int slot) { return testModelEvents.calls[slot]; }
  // Called after step(), whose own evaluations would otherwise be included in the counts.
  void resetCalls() { memset(testModelEvents.calls, 0, sizeof(testModelEvents.calls)); }
};

TEST_F(EventsTest, TheFirstSampleTimeIsTheFirstTickAtOrAfterTheStart) {
  build({1.0}, {}, {{0.5, 0.25}});
  // With start 0.5 and interval 0.25 the ticks are 0.5, 0.75, 1.0 and so on. A start of 1.1 lies
  // 2.4 intervals in, which rounds up to 3 and gives 1.25; a start before the first tick gives
  // 0.5.
  struct Case {
    double startTime, first;
  } cases[] = {{1.1, 1.25}, {1.0, 1.0}, {0.3, 0.5}, {0.5, 0.5}, {0.625, 0.75}, {-3.0, 0.5}};
  for (const Case& c : cases) {
    initSample(data, c.startTime, 10.0);
    EXPECT_DOUBLE_EQ(si->nextSampleTimes[0], c.first) << c.startTime;
    EXPECT_EQ(si->nextSampleEvent, si->nextSampleTimes[0]);
  }
  EXPECT_EQ(calls(TEST_SLOT_INIT_SAMPLE), 6);
  EXPECT_EQ(data->modelData.samplesInfo[0].interval, 0.25);
}

TEST_F(EventsTest, TheNextSampleEventIsTheEarliestOfAllSamples) {
  build({1.0}, {}, {{3.0, 1.0}, {0.1, 0.7}, {20.0, 5.0}});
  // The second sample ticks at 0.1, 0.8 and 1.5, so 1.5 is its first tick from 1.0 on. The other
  // two begin after the stop time and still get their own next times.
  initSample(data, 1.0, 2.0);
  EXPECT_EQ(si->nextSampleTimes[0], 3.0);
  EXPECT_DOUBLE_EQ(si->nextSampleTimes[1], 1.5);
  EXPECT_EQ(si->nextSampleTimes[2], 20.0);
  EXPECT_DOUBLE_EQ(si->nextSampleEvent, 1.5);
}

TEST_F(EventsTest, WithoutSamplesTheNextSampleEventLiesAfterTheStop) {
  build({1.0}, {});
  initSample(data, 0.0, 4.0);
  // The stop time is 4, so this value lies one past the end of the simulation.
  EXPECT_EQ(si->nextSampleEvent, 5.0);
  /* a sample after that bound still becomes the next event */
  TestInstance other;
  testModelEvents.samples = {{100.0, 1.0}};
  ASSERT_TRUE(other.build(testModelEventsCounts(1, 0, 1)));
  initSample(&other.data, 0.0, 4.0);
  EXPECT_EQ(other.data.simulationInfo.nextSampleEvent, 100.0);
}

TEST_F(EventsTest, ASampleIntervalThatIsNotPositiveIsAnError) {
  build({1.0}, {}, {{0.5, 0.25}});
  // NAN compares false with everything and infinity is greater than zero, so a plain test for
  // interval <= 0 would let both through.
  for (double interval : {0.0, -0.25, (double)NAN, (double)INFINITY}) {
    testModelEvents.samples[0].interval = interval;
    std::string message;
    LogCapture log;
    EXPECT_TRUE(crvThrows(&instance.threadData, [&] { initSample(data, 0.0, 1.0); }, &message)) << interval;
    char expected[128];
    snprintf(expected, sizeof(expected), "Invalid sample(0.5, %g): the interval must be a positive number", interval);
    EXPECT_EQ(message, expected);
  }
}

TEST_F(EventsTest, TheStepIsShortenedToEndOnTheNextSample) {
  build({1.0}, {});
  struct Case {
    // The step runs from 0.9 to 1.0. A sample 5e-15 past its end still counts as hit, one 2e-14
    // past it does not. A sample at 0.9 gives a step of zero, and one at 0.85 is already behind
    // and ignored.
    double next;
    bool shortened;
  } cases[] = {{1.0 + 5e-15, true}, {1.0 + 2e-14, false}, {0.95, true}, {0.9, true}, {0.85, false}, {1.0, true}};
  for (const Case& c : cases) {
    // Cleared for each case, since a hit in the previous one leaves it at 1.
    si->sampleActivated = 0;
    si->nextSampleEvent = c.next;
    solver.currentTime = 0.9;
    solver.currentStepSize = 0.1;
    checkForSampleEvent(data, &solver);
    EXPECT_EQ(si->sampleActivated, c.shortened ? 1 : 0) << c.next;
    // The new size is the exact distance to the sample, so for 1.0 + 5e-15 the step even grows a
    // little.
    EXPECT_EQ(solver.currentStepSize, c.shortened ? c.next - 0.9 : 0.1) << c.next;
  }
  LogCapture log;
  useStream[LOG_EVENTS_V] = 1;
  si->nextSampleEvent = 1.0;
  // The step would now end at 1.1, beyond the sample at 1.0.
  solver.currentStepSize = 0.2;
  checkForSampleEvent(data, &solver);
  EXPECT_EQ(log.take(),
            "LOG_EVENTS_V      | info    | Adjust step-size to 0.1 at time 0.9 to get next sample event at 1\n");
}

TEST_F(EventsTest, AStateEventIsAChangeOfSign) {
  build({1.0}, {{0, 0, 0, "a"}, {0, 0, 0, "b"}, {0, 0, 0, "c"}, {0, 0, 0, "d"}, {0, 0, 0, "e"}, {0, 0, 0, "f"}});
  // Read in pairs with the array below: entries 0 and 5 flip sign and entry 1 falls from +1 to 0,
  // which also counts. Entries 2 and 4 keep their sign, and a previous value of NAN gives no
  // event.
  const double pre[] = {1.0, 1.0, -1.0, NAN, 0.5, -1.0};
  const double now[] = {-1.0, 0.0, -1.0, 0.0, 2.0, 1.0};
  memcpy(si->zeroCrossingsPre, pre, sizeof(pre));
  memcpy(si->zeroCrossings, now, sizeof(now));
  EXPECT_TRUE(checkForStateEvent(data, solver.eventLst));
  EXPECT_EQ(events(), (std::vector<long>{5, 1, 0})); /* pushed to the front */

  /* exact flips only: +1 to 0 is none */
  LIST* result = allocList(sizeof(long));
  // Left over on purpose: its absence from the flips shows that the result list is cleared first.
  long stale = 42;
  listPushBack(result, &stale);
  LogCapture log;
  useStream[LOG_ZEROCROSSINGS] = 1;
  // Only the candidates in eventLst are examined. They are walked as 5, 1, 0 and hits are pushed
  // to the front, which turns the order into 0, 5.
  EXPECT_TRUE(checkZeroCrossings(data, result, solver.eventLst));
  std::vector<long> flips;
  for (LIST_NODE* n = listFirstNode(result); n; n = listNextNode(n)) flips.push_back(*(long*)listNodeData(n));
  EXPECT_EQ(flips, (std::vector<long>{0, 5}));
  EXPECT_EQ(log.take(),
            "LOG_ZEROCROSSINGS | info    | bisection checks for condition changes\n"
            "LOG_ZEROCROSSINGS | info    | 5 changed from FALSE to current TRUE\n"
            "LOG_ZEROCROSSINGS | info    | 0 changed from TRUE to current FALSE\n");
  listClear(solver.eventLst);
  // Without candidates the result must still be emptied of the two flips found above.
  EXPECT_FALSE(checkZeroCrossings(data, result, solver.eventLst));
  EXPECT_EQ(listLen(result), 0);
  freeList(result);

  // With equal previous and current values there is no change left to report.
  memcpy(si->zeroCrossingsPre, si->zeroCrossings, sizeof(now));
  EXPECT_FALSE(checkForStateEvent(data, solver.eventLst));
}

TEST_F(EventsTest, AStateEventIsLocatedByBisection) {
  build({1.0}, {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}});
  // The state equals the time, so the crossing at 0.5 lies inside the step and away from both
  // ends.
  step(0.3, 0.8);
  resetCalls();
  si->relations[0] = 1; /* as evaluated at the end of the step */
  // The result 2 stands for a state event; further below, 1 stands for a sample event and 0 for
  // none.
  EXPECT_EQ(checkEvents(data, solver.eventLst, &solver.currentTime, &solver), 2);
  EXPECT_EQ(events(), (std::vector<long>{0}));
  // The search returns the right end of the final interval, where the condition already holds, so
  // the time lies just after 0.5 and not on it.
  EXPECT_GT(solver.currentTime, 0.5);
  EXPECT_LE(solver.currentTime, 0.5 + 1e-9);
  /* the current point is the right end, with interpolated states */
  EXPECT_EQ(data->localData[0]->timeValue, solver.currentTime);
  EXPECT_NEAR(data->localData[0]->realVars[0], solver.currentTime, 1e-15);
  /* the relation's pre value is the one just before the event */
  EXPECT_EQ(si->relationsPre[0], 0);

  /* only the zero-crossing equations ran at the midpoints; the model once at
   * the left end for the pre values */
  long evaluations = calls(TEST_SLOT_ZERO_CROSSINGS);
  // Each halving evaluates the crossings once. Shrinking 0.5 to 1e-9 takes log2(5e8) = 28.9, so
  // about 29 of them.
  EXPECT_GE(evaluations, 28);
  EXPECT_LE(evaluations, 30); /* log2(0.5 / 1e-9) */
  EXPECT_EQ(calls(TEST_SLOT_ZERO_CROSSINGS_EQUATIONS), evaluations);
  EXPECT_EQ(calls(TEST_SLOT_INPUT_FUNCTION), evaluations + 1);
  EXPECT_EQ(calls(TEST_SLOT_FUNCTION_ODE), 1);
  EXPECT_EQ(calls(TEST_SLOT_FUNCTION_DAE), 0);

  handleEvents(data, solver.eventLst, &solver.currentTime, &solver);
  EXPECT_EQ(solver.stateEvents, 1);
  EXPECT_EQ(solver.sampleEvents, 0);
  EXPECT_EQ(listLen(solver.eventLst), 0);
  EXPECT_EQ(si->relations[0], 1);
  EXPECT_EQ(si->zeroCrossings[0], 1.0);
  // Once the event is handled, the previous value matches the current one, so the same crossing is
  // not found again in the next step.
  EXPECT_EQ(si->zeroCrossingsPre[0], 1.0);
  ASSERT_EQ(testModelEvents.daeCalls.size(), 1u);
  EXPECT_EQ(testModelEvents.daeCalls[0].time, solver.currentTime);
}

TEST_F(EventsTest, BisectionEndsAtLargeTimes) {
  /* neighbouring doubles near 1e9 lie 1.2e-7 apart: the 1e-9 tolerance is
   * out of reach, and the search must stop when the midpoint does not move */
  const double t0 = 1e9;
  build({1.0}, {{0, t0 + 0.5, TEST_ZC_ABOVE, "x > 1e9 + 0.5"}});
  step(t0 + 0.25, t0 + 1.0);
  resetCalls();
  EXPECT_EQ(checkEvents(data, solver.eventLst, &solver.currentTime, &solver), 2);
  EXPECT_GT(solver.currentTime, t0 + 0.5);
  EXPECT_LE(solver.currentTime, nextafter(t0 + 0.5, INFINITY));
  // Halving 0.75 down to the spacing of 1.2e-7 takes about 23 evaluations; a search waiting for
  // 1e-9 would not end.
  EXPECT_LE(calls(TEST_SLOT_ZERO_CROSSINGS), 40);

  // Neighbouring doubles have no value between them, so the midpoint rounds to one of the ends.
  // The search must return it at once and leave both ends as they were.
  double left = t0, right = nextafter(t0, INFINITY);
  double states[2] = {0.0, 1.0};
  LIST* result = allocList(sizeof(long));
  EXPECT_EQ(bisection(data, &left, &right, &states[0], &states[1], result, solver.eventLst), (left + right) * 0.5);
  EXPECT_EQ(left, t0);
  EXPECT_EQ(right, nextafter(t0, INFINITY));
  freeList(result);
}

TEST_F(EventsTest, OnlyTheFirstOfTwoCrossingsInAStepFires) {
  // The second state is 2t and passes 1.4 at t = 0.7, within the same step but after the first
  // crossing at 0.5.
  build({1.0, 2.0}, {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}, {1, 1.4, TEST_ZC_ABOVE, "y > 1.4"}});
  step(0.0, 1.0);
  EXPECT_EQ(checkEvents(data, solver.eventLst, &solver.currentTime, &solver), 2);
  EXPECT_EQ(events(), (std::vector<long>{0}));
  EXPECT_NEAR(solver.currentTime, 0.5, 1e-9);
  EXPECT_EQ(si->zeroCrossings[1], -1.0); /* the later one has not happened yet */
}

TEST_F(EventsTest, CrossingsInTheSameFinalIntervalAllFireInTheirOrder) {
  // 2t passes 1 at t = 0.5, exactly when the first state passes 0.5, so no halving can separate
  // the two.
  build({1.0, 2.0}, {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}, {1, 1.0, TEST_ZC_ABOVE, "y > 1"}});
  step(0.25, 0.75);
  LogCapture log;
  useStream[LOG_EVENTS] = 1;
  EXPECT_EQ(checkEvents(data, solver.eventLst, &solver.currentTime, &solver), 2);
  EXPECT_EQ(events(), (std::vector<long>{1, 0}));
  EXPECT_GT(solver.currentTime, 0.5);
  EXPECT_LE(solver.currentTime, 0.5 + 1e-9);
  handleEvents(data, solver.eventLst, &solver.currentTime, &solver);
  EXPECT_EQ(log.take(),
            "LOG_EVENTS        | info    | 0 \n"
            "LOG_EVENTS        | info    | 1 \n"
            "LOG_EVENTS        | info    | [1] y > 1\n"
            "LOG_EVENTS        | info    | [0] x > 0.5\n");
  // Two crossings handled at one time count as one state event.
  EXPECT_EQ(solver.stateEvents, 1);
}

TEST_F(EventsTest, WithoutAnExactFlipTheValuesClosestToZeroFire) {
  /* x reaches 0.8 at the end of the step: the crossing goes from +1 to 0 */
  build({1.0, 1.0}, {{0, 0.8, TEST_ZC_TO_ZERO, "x < 0.8"}, {1, 5.0, TEST_ZC_TO_ZERO, "y < 5"}});
  step(0.25, 0.8);
  LogCapture log;
  useStream[LOG_ZEROCROSSINGS] = 1;
  EXPECT_EQ(checkEvents(data, solver.eventLst, &solver.currentTime, &solver), 2);
  // No midpoint shows a flip from +1 to -1, so the choice falls to the smallest magnitude.
  // Crossing 0 is exactly 0 at the right end, while the second condition does not change during
  // the step.
  EXPECT_EQ(events(), (std::vector<long>{0}));
  EXPECT_EQ(solver.currentTime, 0.8); /* the right end never moves */
  std::string text = log.take();
  EXPECT_NE(text.find("LOG_ZEROCROSSINGS | info    | search for current event. Events in list: 0\n"
                      "LOG_ZEROCROSSINGS | info    | bisection method starts in interval [2.500000e-01, 8.000000e-01]\n"
                      "LOG_ZEROCROSSINGS | info    | TTOL is set to: 1.000000e-09\n"
                      "LOG_ZEROCROSSINGS | info    | bisection checks for condition changes\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("LOG_ZEROCROSSINGS | info    | Minimum value: 0.000000e+00\n"
                      "LOG_ZEROCROSSINGS | info    | added tmp event : 0\n"),
            std::string::npos)
      << text;
}

TEST_F(EventsTest, TheIntegratorsOwnRootFindingIsLeftAlone) {
  build({1.0}, {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}});
  // The integrator is taken to have stopped at the event already, so the time stays at 0.8 even
  // though the crossing lies at 0.5, and the crossings are not evaluated again.
  solver.solverRootFinding = 1;
  step(0.3, 0.8);
  resetCalls();
  EXPECT_EQ(checkEvents(data, solver.eventLst, &solver.currentTime, &solver), 2);
  EXPECT_EQ(solver.currentTime, 0.8);
  EXPECT_EQ(calls(TEST_SLOT_ZERO_CROSSINGS), 0);

  // checkEvents leaves its finds in the list and handleEvents is not called here, so the old event
  // has to go before the next check.
  listClear(solver.eventLst);
  step(0.8, 0.9);
  EXPECT_EQ(checkEvents(data, solver.eventLst, &solver.currentTime, &solver), 0);
  // With no crossing in the step, the activated sample alone turns the result from 0 into 1.
  si->sampleActivated = 1;
  EXPECT_EQ(checkEvents(data, solver.eventLst, &solver.currentTime, &solver), 1);
}

/* A sample and two state events at one time: the sample is activated first,
 * the state events follow, the discrete update sees the active sample, and
 * only then does the sample move on. */
TEST_F(EventsTest, EventsAtOneTimeAreHandledInOrder) {
  // All three fall on t = 0.5: the first state reaches 0.5, the second, 2t, reaches 1, and the
  // sample has its first tick.
  build({1.0, 2.0}, {{0, 0.5, TEST_ZC_AT_OR_ABOVE, "x >= 0.5"}, {1, 1.0, TEST_ZC_AT_OR_ABOVE, "y >= 1"}},
        {{0.5, 0.25}});
  initSample(data, 0.0, 2.0);
  solver.currentTime = 0.25;
  solver.currentStepSize = 0.5;
  checkForSampleEvent(data, &solver);
  // The step would have ended at 0.75; it is cut to end on the sample at 0.5.
  EXPECT_EQ(solver.currentStepSize, 0.25);
  step(0.25, 0.5);
  LogCapture log;
  useStream[LOG_EVENTS] = 1;
  // The sample decides the return value although two state events are found as well.
  EXPECT_EQ(checkEvents(data, solver.eventLst, &solver.currentTime, &solver), 1);
  EXPECT_EQ(solver.currentTime, 0.5);
  /* no midpoint sees a flip: both fire as the values closest to zero, in
   * the order of the pending list reversed */
  EXPECT_EQ(events(), (std::vector<long>{0, 1}));
  // Dropped so that the single entry expected below comes from handleEvents.
  testModelEvents.daeCalls.clear();
  handleEvents(data, solver.eventLst, &solver.currentTime, &solver);
  EXPECT_EQ(log.take(),
            "LOG_EVENTS        | info    | 1 \n"
            "LOG_EVENTS        | info    | 0 \n"
            "LOG_EVENTS        | info    | [0] sample(0.5, 0.25)\n"
            "LOG_EVENTS        | info    | [0] x >= 0.5\n"
            "LOG_EVENTS        | info    | [1] y >= 1\n");
  ASSERT_EQ(testModelEvents.daeCalls.size(), 1u);
  EXPECT_EQ(testModelEvents.daeCalls[0].time, 0.5);
  EXPECT_EQ(testModelEvents.daeCalls[0].samplesActive, (std::vector<int>{1}));
  // The discrete update saw this flag as 1; it is cleared afterwards, and the next tick moves one
  // interval on to 0.75.
  EXPECT_EQ(si->samples[0], 0);
  EXPECT_EQ(si->sampleActivated, 0);
  EXPECT_EQ(si->nextSampleTimes[0], 0.75);
  EXPECT_EQ(si->nextSampleEvent, 0.75);
  EXPECT_EQ(solver.sampleEvents, 1);
  EXPECT_EQ(solver.stateEvents, 1);
}

TEST_F(EventsTest, SavingAfterAnEventEvaluatesTheCrossingsAnew) {
  build({1.0}, {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}});
  setPoint(0.7);
  // Both values are stale: the state is at 0.7, past the threshold of 0.5, so a fresh evaluation
  // gives 1. Storing it as the previous value too keeps this crossing from counting as a new
  // event.
  si->zeroCrossings[0] = -1.0;
  si->zeroCrossingsPre[0] = -1.0;
  LogCapture log;
  useStream[LOG_ZEROCROSSINGS] = 1;
  saveZeroCrossingsAfterEvent(data);
  EXPECT_EQ(si->zeroCrossings[0], 1.0);
  EXPECT_EQ(si->zeroCrossingsPre[0], 1.0);
  EXPECT_EQ(log.take(), "LOG_ZEROCROSSINGS | info    | save all zerocrossings after an event\n");
}

// Feeds state events to handleEvents at chosen times, without steps or bisection, to test the
// detection of many events in quick succession.
class EventsChatteringTest : public EventsTest {
 protected:
  /* n state events at times first, first + dt, ... */
  void stateEvents(int n, double first, double dt) {
    for (int k = 0; k < n; ++k) {
      long zc = 0;
      // handleEvents empties the list, so each pass presents exactly one pending event, crossing
      // 0.
      listPushBack(solver.eventLst, &zc);
      double t = first + k * dt;
      setPoint(t);
      handleEvents(data, solver.eventLst, &t, &solver);
    }
  }
  // The times are those of the first and last of the hundred events; their distance of 0.099 is
  // below the step size of 1.
  const std::string message =
      "stdout            | info    | Chattering detected around time 0.001..0.1 (100 state events in a row with a "
      "total time delta less than the step size 1). This can be a performance bottleneck. Use -lv LOG_EVENTS for "
      "more information. The zero-crossing was: x > 0.5\n";
};

TEST_F(EventsChatteringTest, TheHundredthQuickEventPrintsTheMessageOnce) {
  build({1.0}, {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}});
  LogCapture log;
  // Events at 0.001 to 0.099: one short of the hundred needed, so nothing is printed yet.
  stateEvents(99, 0.001, 0.001);
  EXPECT_EQ(log.take(), "");
  stateEvents(1, 0.1, 0.0);
  EXPECT_EQ(log.take(), message);
  // The row goes on without a gap, and the message must not be repeated.
  stateEvents(250, 0.101, 0.001);
  EXPECT_EQ(log.take(), "");
  EXPECT_EQ(solver.stateEvents, 350);
}

TEST_F(EventsChatteringTest, EventsSpreadOverMoreThanAStepAreNoChattering) {
  build({1.0}, {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}});
  LogCapture log;
  stateEvents(150, 0.0, 0.011); /* 100 events span 1.089 > step size 1 */
  EXPECT_EQ(log.take(), "");
}

TEST_F(EventsChatteringTest, AStepWithoutAStateEventBreaksTheRow) {
  build({1.0}, {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}});
  LogCapture log;
  stateEvents(50, 0.001, 0.001);
  // Lies between the last event of the first row at 0.05 and the first of the second at 0.051.
  // Nothing is pushed, so the list is empty.
  double t = 0.0505;
  setPoint(t);
  handleEvents(data, solver.eventLst, &t, &solver); /* an event step with no state event */
  /* the row is complete only once that step has left the window */
  stateEvents(99, 0.051, 0.0005);
  EXPECT_EQ(log.take(), "");
  // This is the hundredth event since the empty step, so the reported row starts at 0.051 and not
  // at 0.001.
  stateEvents(1, 0.1005, 0.0);
  EXPECT_NE(log.take().find("Chattering detected around time 0.051..0.1005 (100 state events"), std::string::npos);
}

TEST_F(EventsChatteringTest, AbortsWhenAskedTo) {
  build({1.0}, {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}});
  crv_flag[FLAG_ABORT_SLOW_SIMULATION] = 1;
  LogCapture log;
  // Run outside crvThrows, since 99 events must not abort yet.
  stateEvents(99, 0.001, 0.001);
  std::string thrown;
  EXPECT_TRUE(crvThrows(&instance.threadData, [&] { stateEvents(1, 0.1, 0.0); }, &thrown));
  EXPECT_EQ(thrown,
            "Aborting simulation due to chattering being detected and the simulation flags requesting we do not "
            "continue further.");
  // The message is printed before the abort. Just the start of the log is compared, so output
  // after it does not matter.
  EXPECT_EQ(log.take().substr(0, message.size()), message);
}

}  // namespace
