/*
 * Installs callbacks for an event model that a test describes with data: slopes, thresholds,
 * sample times and one delay. The callbacks read the global testModelEvents on each call, so a
 * test makes the scope first, which resets that global, and then fills it in. Except for the two
 * description lookups, they also count their calls there. Relations and zero crossings come from
 * one shared evaluation, so relation i and crossing i follow the same condition.
 */
#include "kit/test_model_events.h"

#include <string.h>

#include "simulation/model_data_helpers.h"
#include "simulation/solver/delay.h"

TestModelEventsConfig testModelEvents;

namespace {

// The sign carries the condition. With x = threshold = 0.5, the at-or-above kind gives 1 and the
// plain above kind gives -1. The to-zero kind drops from 1 to 0 instead of changing sign, and
// callers that test for > 0.0 read that 0 as false.
double zeroCrossingValue(DATA* data, long i) {
  const TestZeroCrossing& zc = testModelEvents.zeroCrossings[(size_t)i];
  double x = data->localData[0]->realVars[zc.state];
  if (zc.kind == TEST_ZC_TO_ZERO) return x < zc.threshold ? 1.0 : 0.0;
  if (zc.kind == TEST_ZC_AT_OR_ABOVE) return x >= zc.threshold ? 1.0 : -1.0;
  return x > zc.threshold ? 1.0 : -1.0;
}

long count(DATA* data) { return (long)testModelEvents.zeroCrossings.size(); }

// The smaller of the configured and the built count, which bounds the writes into relations when a
// test configures more crossings than the model has.
long relationCount(DATA* data) {
  return count(data) < data->modelData.nRelations ? count(data) : data->modelData.nRelations;
}

// A slope list may be shorter than the number of states; a missing entry adds nothing to the
// derivative.
double entryOr0(const std::vector<double>& v, long i) { return (size_t)i < v.size() ? v[(size_t)i] : 0.0; }

/* der(x_i) = stateSlopes[i] + timeSquaredSlopes[i] * time^2; the relations
 * x > threshold (or the kind's test) are evaluated with the equations, as
 * generated code does. */
int functionODE(DATA* data) {
  testModelEvents.calls[TEST_SLOT_FUNCTION_ODE]++;
  long n = data->modelData.nStates;
  const double t = data->localData[0]->timeValue;
  // Real variables hold the n states first, then their n derivatives, so state i has its
  // derivative at n + i.
  for (long i = 0; i < n; ++i)
    data->localData[0]->realVars[n + i] =
        entryOr0(testModelEvents.stateSlopes, i) + entryOr0(testModelEvents.timeSquaredSlopes, i) * t * t;
  for (long i = 0; i < relationCount(data); ++i) data->simulationInfo.relations[i] = zeroCrossingValue(data, i) > 0.0;
  return 0;
}

/* xDelayed = delay(x, delayTime) */
int functionAlgebraics(DATA* data) {
  testModelEvents.calls[TEST_SLOT_FUNCTION_ALGEBRAICS]++;
  SIMULATION_DATA* now = data->localData[0];
  long n = data->modelData.nStates;
  // The first algebraic sits after states and derivatives, at 2n, and is written only if the model
  // has that variable and a delay expression.
  if (data->modelData.nDelayExpressions > 0 && data->modelData.nVariablesReal > 2 * n)
    now->realVars[2 * n] = delayImpl(data, 0, now->realVars[0], now->timeValue, testModelEvents.delayTime);
  return 0;
}

// Relations are recomputed the same way whatever evalZeroCross says; there is no hysteresis.
int updateRelations(DATA* data, int evalZeroCross) {
  testModelEvents.calls[TEST_SLOT_UPDATE_RELATIONS]++;
  for (long i = 0; i < relationCount(data); ++i) data->simulationInfo.relations[i] = zeroCrossingValue(data, i) > 0.0;
  return 0;
}

int functionDAE(DATA* data) {
  testModelEvents.calls[TEST_SLOT_FUNCTION_DAE]++;
  {
    /* gone before anything below may throw */
    TestModelEventsConfig::DaeCall call;
    call.time = data->localData[0]->timeValue;
    // Copies the sample flags as they stand on entry, so a test can see which samples were active
    // at each call.
    for (long i = 0; i < data->modelData.nSamples; ++i) call.samplesActive.push_back(data->simulationInfo.samples[i]);
    testModelEvents.daeCalls.push_back(call);
  }
  // These are direct calls, not calls through the table: both counters rise too, and a functionODE
  // put into the table later is not used here.
  functionODE(data);
  functionAlgebraics(data);
  return 0;
}

int inputFunction(DATA*) {
  testModelEvents.calls[TEST_SLOT_INPUT_FUNCTION]++;
  return 0;
}

int outputFunction(DATA*) {
  testModelEvents.calls[TEST_SLOT_OUTPUT_FUNCTION]++;
  return 0;
}

int storeDelayed(DATA* data) {
  testModelEvents.calls[TEST_SLOT_STORE_DELAYED]++;
  if (data->modelData.nDelayExpressions > 0)
    storeDelayedExpression(data, 0, data->localData[0]->realVars[0], data->localData[0]->timeValue,
                           testModelEvents.delayTime, testModelEvents.delayMax);
  return 0;
}

int zeroCrossingsEquations(DATA*) {
  testModelEvents.calls[TEST_SLOT_ZERO_CROSSINGS_EQUATIONS]++;
  return 0;
}

int zeroCrossings(DATA* data, double* gout) {
  testModelEvents.calls[TEST_SLOT_ZERO_CROSSINGS]++;
  // Entries of gout beyond the configured crossings keep their old values.
  long n = count(data) < data->modelData.nZeroCrossings ? count(data) : data->modelData.nZeroCrossings;
  for (long i = 0; i < n; ++i) gout[i] = zeroCrossingValue(data, i);
  return 0;
}

int checkForDiscreteChanges(DATA*) {
  testModelEvents.calls[TEST_SLOT_CHECK_FOR_DISCRETE_CHANGES]++;
  return 0;
}

/* Equation index lists {1, id}, one per zero crossing. */
int equationIndexes[64][2];

// Index 3 yields the list {1, 103}. The lists are static and reused modulo 64, so index 64
// overwrites the list handed out for index 0. The text belongs to the configuration and lasts only
// while that entry is unchanged.
const char* zeroCrossingDescription(int index, int** indexes) {
  if (index < 0 || (size_t)index >= testModelEvents.zeroCrossings.size()) {
    *indexes = NULL;
    return "unknown";
  }
  int slot = index % 64;
  equationIndexes[slot][0] = 1;
  equationIndexes[slot][1] = 100 + index;
  *indexes = equationIndexes[slot];
  return testModelEvents.zeroCrossings[(size_t)index].text.c_str();
}

const char* relationDescription(int index) {
  if (index < 0 || (size_t)index >= testModelEvents.zeroCrossings.size()) return "unknown";
  return testModelEvents.zeroCrossings[(size_t)index].text.c_str();
}

void initSampleInfo(DATA* data) {
  testModelEvents.calls[TEST_SLOT_INIT_SAMPLE]++;
  // Samples without a configured entry are left as they were.
  for (long i = 0; i < data->modelData.nSamples && (size_t)i < testModelEvents.samples.size(); ++i) {
    data->modelData.samplesInfo[i].index = i;
    data->modelData.samplesInfo[i].start = testModelEvents.samples[(size_t)i].start;
    data->modelData.samplesInfo[i].interval = testModelEvents.samples[(size_t)i].interval;
  }
}

}  // namespace

TEST_MODEL_COUNTS testModelEventsCounts(long nStates, long nZeroCrossings, long nSamples, long nDelayExpressions) {
  TEST_MODEL_COUNTS c;
  memset(&c, 0, sizeof(c));
  c.nStates = nStates;
  // The one algebraic holds the delayed value of state 0.
  c.nAlgebraics = 1;
  c.nZeroCrossings = nZeroCrossings;
  c.nRelations = nZeroCrossings;
  c.nSamples = nSamples;
  c.nDelayExpressions = nDelayExpressions;
  return c;
}

// The table is copied before any slot is replaced. The configuration is not saved, only reset.
TestModelEventsScope::TestModelEventsScope() : saved_(TestModel_callback) {
  testModelEvents = TestModelEventsConfig();
  TestModel_callback.functionODE = functionODE;
  TestModel_callback.functionAlgebraics = functionAlgebraics;
  TestModel_callback.functionDAE = functionDAE;
  TestModel_callback.input_function = inputFunction;
  TestModel_callback.output_function = outputFunction;
  TestModel_callback.function_storeDelayed = storeDelayed;
  TestModel_callback.function_ZeroCrossingsEquations = zeroCrossingsEquations;
  TestModel_callback.function_ZeroCrossings = zeroCrossings;
  TestModel_callback.function_updateRelations = updateRelations;
  TestModel_callback.checkForDiscreteChanges = checkForDiscreteChanges;
  TestModel_callback.zeroCrossingDescription = zeroCrossingDescription;
  TestModel_callback.relationDescription = relationDescription;
  TestModel_callback.function_initSample = initSampleInfo;
}

TestModelEventsScope::~TestModelEventsScope() {
  // Restores the whole table, which also drops slots a test replaced after the scope was made.
  TestModel_callback = saved_;
  testModelEvents = TestModelEventsConfig();
}
