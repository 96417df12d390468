#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_model_discrete.h"
#include "kit/test_model_events.h"
#include "kit/test_model_init.h"
#include "simulation/solver/initialization/initialization.h"
#include "util/error_stream.h"

namespace {

/* The discrete test model (a relation x >= threshold, a when-counter n, a
 * boolean and a string that follow it) with initial equations that only set
 * x: the discrete part is left for the event iteration at the end of the
 * initialization. */

int xAtStart(DATA* data) {
  data->localData[0]->realVars[0] = data->modelData.realVarsData[0].attribute.start;
  return 0;
}

struct EventModel {
  DiscreteTestModel m; /* installs its callbacks; the guard below restores them */

  bool build(double xStart, double startTime) {
    TestModel_callback.functionInitialEquations = xAtStart;
    if (!m.build()) return false;
    MODEL_DATA& md = m.inst.data.modelData;
    md.realVarsData[0].attribute.start = xStart;
    m.inst.data.simulationInfo.startTime = startTime;
    m.inst.data.localData[0]->timeValue = startTime;
    m.inst.data.simulationInfo.stopTime = 2.0;
    return true;
  }
};

TEST(InitializationEvents, RelationsAndTheEventIterationArePreparedForTheFirstStep) {
  const char* methods[] = {"symbolic", "numeric", "none"};
  for (const char* method : methods) {
    CallbackGuard guard;
    EventModel e;
    ASSERT_TRUE(e.build(1.5, 0.3));
    DATA* data = e.m.data();
    LogCapture log;
    int result = 99;
    ASSERT_FALSE(crvThrows(data->threadData, [&] { result = initialization(data, method, "", "", 0.0, 1); }))
        << method;
    EXPECT_EQ(result, 0) << method;
    const SIMULATION_INFO& si = data->simulationInfo;
    const SIMULATION_DATA* now = data->localData[0];
    EXPECT_EQ(si.nextSampleEvent, 3.0) << method; /* no samples: stop time + 1 */

    /* x = 1.5 lies above the threshold: the relation holds, and the event
     * iteration at the end counted the rising edge once */
    EXPECT_EQ(si.relations[0], 1) << method;
    EXPECT_EQ(si.relationsPre[0], 1) << method;
    EXPECT_EQ(si.storedRelations[0], 1) << method;
    EXPECT_EQ(now->booleanVars[0], 1) << method;
    EXPECT_EQ(now->integerVars[0], 1) << method;
    EXPECT_STREQ(now->stringVars[0], "high") << method;
    EXPECT_EQ(si.integerVarsPre[0], 1) << method;
    EXPECT_EQ(si.booleanVarsPre[0], 1) << method;
    EXPECT_EQ(si.zeroCrossings[0], 0.5) << method; /* x - threshold */
    EXPECT_EQ(si.initial, 0);
    /* delays start with the simulation, not at the file time; "none" leaves them */
    EXPECT_EQ(si.tStart, strcmp(method, "none") == 0 ? 0.0 : 0.3) << method;
  }
}

TEST(InitializationEvents, TheEndOfTheDriverRunsTheDiscreteUpdateOutsideTheInitialPhase) {
  CallbackGuard guard;
  EventModel e;
  ASSERT_TRUE(e.build(1.5, 0.0));
  DATA* data = e.m.data();
  LogCapture log;
  int result = 99;
  e.m.clearCalls();
  ASSERT_FALSE(crvThrows(data->threadData, [&] { result = initialization(data, "", "", "", 0.0, 5); }));
  EXPECT_EQ(result, 0);
  /* relations, one event iteration (two passes: the edge, then no change),
   * zero crossings, delays, relations with zero crossings */
  const std::vector<int> expected{DISCRETE_CALL_UPDATE_RELATIONS, DISCRETE_CALL_DAE,
                                  DISCRETE_CALL_CHECK_DISCRETE,   DISCRETE_CALL_DAE,
                                  DISCRETE_CALL_CHECK_DISCRETE,   DISCRETE_CALL_ZERO_CROSSINGS,
                                  DISCRETE_CALL_STORE_DELAYED,    DISCRETE_CALL_UPDATE_RELATIONS};
  EXPECT_EQ(std::vector<int>(e.m.calls, e.m.calls + e.m.nCalls), expected);
}

TEST(InitializationEvents, BelowTheThresholdNothingFires) {
  CallbackGuard guard;
  EventModel e;
  ASSERT_TRUE(e.build(0.25, 1.1));
  DATA* data = e.m.data();
  LogCapture log;
  int result = 99;
  ASSERT_FALSE(crvThrows(data->threadData, [&] { result = initialization(data, "", "", "", 0.0, 5); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(data->simulationInfo.relations[0], 0);
  EXPECT_EQ(data->localData[0]->integerVars[0], 0);
  EXPECT_STREQ(data->localData[0]->stringVars[0], "low");
  EXPECT_EQ(data->simulationInfo.zeroCrossings[0], -0.75);
}

/* The events kit: x with slope 1, the zero crossing x > 1, two samples and
 * xDelayed = delay(x, 1). */
TEST(InitializationEvents, SamplesZeroCrossingsAndDelaysStartWithTheSimulation) {
  struct Case {
    double startTime;
    double xStart;
    std::vector<double> firstTimes;
    double next;
    int relation;
  } cases[] = {
      {0.3, 2.0, {0.5, 1.0}, 0.5, 1},
      {1.1, 0.5, {1.25, 2.0}, 1.25, 0},  /* ceil((1.1 - 0.5) / 0.25) * 0.25 + 0.5 */
      {1.0, 0.5, {1.0, 1.0}, 1.0, 0},    /* a sample time at the start is taken */
  };
  for (const Case& c : cases) {
    CallbackGuard guard;
    TestModelEventsScope scope;
    testModelEvents.zeroCrossings = {{0, 1.0, TEST_ZC_ABOVE, "x > 1"}};
    testModelEvents.samples = {{0.5, 0.25}, {0.0, 1.0}};
    TestInstance t;
    ASSERT_TRUE(t.build(testModelEventsCounts(1, 1, 2)));
    DATA* data = &t.data;
    data->modelData.realVarsData[0].attribute.start = c.xStart;
    data->simulationInfo.startTime = c.startTime;
    data->simulationInfo.stopTime = 3.0;
    data->localData[0]->timeValue = c.startTime;

    LogCapture log;
    int result = 99;
    std::string message;
    ASSERT_FALSE(crvThrows(data->threadData, [&] { result = initialization(data, "", "", "", 0.0, 5); }, &message))
        << message;
    EXPECT_EQ(result, 0);
    const SIMULATION_INFO& si = data->simulationInfo;
    EXPECT_EQ(std::vector<double>(si.nextSampleTimes, si.nextSampleTimes + 2), c.firstTimes) << c.startTime;
    EXPECT_EQ(si.nextSampleEvent, c.next) << c.startTime;
    EXPECT_EQ(si.relations[0], c.relation) << c.startTime;
    EXPECT_EQ(si.zeroCrossings[0], c.relation ? 1.0 : -1.0) << c.startTime;
    /* the history of the delay starts at the start time with x */
    EXPECT_EQ(si.tStart, c.startTime);
    ASSERT_EQ(ringBufferLength(si.delayStructure[0]), 1);
    const double* entry = (const double*)getRingData(si.delayStructure[0], 0);
    EXPECT_EQ(entry[0], c.startTime);
    EXPECT_EQ(entry[1], c.xStart);
    EXPECT_EQ(testModelEvents.calls[TEST_SLOT_INIT_SAMPLE], 1);
  }
}

}  // namespace
