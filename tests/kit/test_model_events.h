#ifndef CRV_TEST_MODEL_EVENTS_H
#define CRV_TEST_MODEL_EVENTS_H
/* The events part of the test-model kit: zero crossings on the states, samples
 * and a delay expression, written the way generated code is, on top of
 * TestModel. TestModelEventsScope points the slots of TestModel_callback at
 * these functions and puts the previous ones back at its end.
 *
 * Real variables: the states 0 .. nStates-1, their derivatives, then the
 * algebraic "xDelayed" = delay(x, delayTime) with x the state 0. The
 * derivative of state i is stateSlopes[i] + timeSquaredSlopes[i] * time^2
 * (a missing entry counts 0). */

#include <string>
#include <vector>

#include "kit/test_model.h"

enum TEST_ZC_KIND {
  TEST_ZC_ABOVE = 0,       /* x > threshold: +1, else -1 */
  TEST_ZC_AT_OR_ABOVE = 1, /* x >= threshold: +1, else -1 */
  TEST_ZC_TO_ZERO = 2      /* +1 while x < threshold, 0 from there on */
};

struct TestZeroCrossing {
  int state;
  double threshold;
  int kind; /* TEST_ZC_KIND */
  std::string text;
};

struct TestSample {
  double start;
  double interval;
};

/* Slots whose calls the kit counts. */
enum TEST_EVENT_SLOT {
  TEST_SLOT_FUNCTION_ODE = 0,
  TEST_SLOT_FUNCTION_ALGEBRAICS,
  TEST_SLOT_FUNCTION_DAE,
  TEST_SLOT_INPUT_FUNCTION,
  TEST_SLOT_OUTPUT_FUNCTION,
  TEST_SLOT_STORE_DELAYED,
  TEST_SLOT_ZERO_CROSSINGS_EQUATIONS,
  TEST_SLOT_ZERO_CROSSINGS,
  TEST_SLOT_UPDATE_RELATIONS,
  TEST_SLOT_CHECK_FOR_DISCRETE_CHANGES,
  TEST_SLOT_INIT_SAMPLE,
  TEST_SLOT_COUNT
};

struct TestModelEventsConfig {
  std::vector<double> stateSlopes = {1.0};
  std::vector<double> timeSquaredSlopes;
  std::vector<TestZeroCrossing> zeroCrossings;
  std::vector<TestSample> samples;
  double delayTime = 1.0;
  double delayMax = 2.0;

  long calls[TEST_SLOT_COUNT] = {0};
  /* What the discrete evaluations (functionDAE) saw, in call order. */
  struct DaeCall {
    double time;
    std::vector<int> samplesActive;
  };
  std::vector<DaeCall> daeCalls;
};

extern TestModelEventsConfig testModelEvents;

/* Counts for the events model: nStates states, one algebraic, the zero
 * crossings (each also a relation), the samples and the delay expression
 * (nDelayExpressions 0 leaves it out). */
TEST_MODEL_COUNTS testModelEventsCounts(long nStates, long nZeroCrossings, long nSamples,
                                        long nDelayExpressions = 1);

/* While alive, TestModel_callback runs the events model with a fresh
 * configuration. */
class TestModelEventsScope {
 public:
  TestModelEventsScope();
  ~TestModelEventsScope();
  TestModelEventsScope(const TestModelEventsScope&) = delete;
  TestModelEventsScope& operator=(const TestModelEventsScope&) = delete;

 private:
  MODEL_CALLBACKS saved_;
};

#endif
