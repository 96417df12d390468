#ifndef CRV_TEST_MODEL_H
#define CRV_TEST_MODEL_H
/* The test-model kit: small models written the way generated code is (their own
 * setupDataStruc, callback table and documents), so that the parts of the
 * runtime that Pomvik2.PomvikFlat leaves idle run for real.
 *
 * TestModel is configurable: a test picks the counts, then builds DATA through
 * the same initializeDataStruc as the real model. Later features (zero
 * crossings, samples, delays, algebraic systems) add their slots here. */

#include <vector>

#include "simulation/simulation_data.h"

typedef struct TEST_MODEL_COUNTS {
  long nStates;
  long nAlgebraics;
  long nVariablesInteger;
  long nVariablesBoolean;
  long nVariablesString;
  long nParametersReal;
  long nParametersInteger;
  long nParametersBoolean;
  long nParametersString;
  long nAliasReal;
  long nInputVars;
  long nOutputVars;
  long nZeroCrossings;
  long nRelations;
  long nSamples;
  long nMathEvents;
  long nDelayExpressions;
  long nExtObjs;
  long nNonLinearSystems;
  long nLinearSystems;
  long nMixedSystems;
  long nStateSets;
  long nJacobians;
} TEST_MODEL_COUNTS;

/* Order in which the system set-up slots 3 to 6 were called (their numbers). */
extern std::vector<int> testModelSetupOrder;

extern MODEL_CALLBACKS TestModel_callback;

/* Describes the model into data (identity, counts, callback). */
void TestModel_setupDataStruc(DATA* data, const TEST_MODEL_COUNTS* counts);

/* Owns a zero-filled DATA and THREAD_DATA for one test. */
struct TestInstance {
  DATA data{};
  THREAD_DATA threadData{};
  bool built = false;

  TestInstance();
  ~TestInstance();
  /* setupDataStruc + initializeDataStruc under a catch point; false when it threw. */
  bool build(const TEST_MODEL_COUNTS& counts);
  /* Pomvik2_PomvikFlat_setupDataStruc + initializeDataStruc. */
  bool buildPomvik();
  void release();
};

#endif
