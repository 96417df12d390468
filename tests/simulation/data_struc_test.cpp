#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "kit/log_capture.h"
#include "kit/test_model.h"
#include "util/crv_alloc.h"
#include "util/error_stream.h"

namespace {

/* Something of every kind the constructor allocates. */
TEST_MODEL_COUNTS everyKind() {
  TEST_MODEL_COUNTS counts{};
  counts.nStates = 2;
  counts.nAlgebraics = 1;
  counts.nVariablesInteger = 1;
  counts.nVariablesBoolean = 1;
  counts.nVariablesString = 1;
  counts.nParametersReal = 1;
  counts.nZeroCrossings = 3;
  counts.nRelations = 2;
  counts.nSamples = 2;
  counts.nDelayExpressions = 2;
  counts.nExtObjs = 1;
  counts.nNonLinearSystems = 1;
  counts.nLinearSystems = 1;
  counts.nMixedSystems = 1;
  counts.nStateSets = 1;
  counts.nJacobians = 5;
  return counts;
}

TEST(DataStruc, ConstructorFillsDefaultsAndCallsTheSystemSlotsInOrder) {
  const TEST_MODEL_COUNTS counts = everyKind();
  TestInstance t;
  t.data.simulationInfo.startTime = 0.25; /* read by the constructor */
  testModelSetupOrder.clear();
  ASSERT_TRUE(t.build(counts));
  const SIMULATION_INFO& si = t.data.simulationInfo;

  EXPECT_EQ(testModelSetupOrder, (std::vector<int>{5, 4, 3, 6}));
  EXPECT_EQ(si.nlsMethod, 1);
  EXPECT_EQ(si.lsMethod, 1);
  EXPECT_EQ(si.mixedMethod, 1);
  EXPECT_EQ(si.newtonStrategy, 4);
  EXPECT_EQ(si.lambda, 1.0);
  EXPECT_EQ(si.nextSampleEvent, 0.25);
  for (long i = 0; i < 3; ++i) EXPECT_EQ(si.zeroCrossingIndex[i], i);
  EXPECT_EQ(si.chatteringInfo.numEventLimit, 100);
  ASSERT_NE(si.delayStructure, nullptr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(si.delayStructure[i]->bufferSize, 1024);
    EXPECT_EQ(si.delayStructure[i]->itemSize, 16);
  }
  /* three time points; localData[i] is ring element i, values zero-filled */
  ASSERT_EQ(ringBufferLength(t.data.simulationData), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.data.localData[i], getRingData(t.data.simulationData, i));
    for (int k = 0; k < 5; ++k) EXPECT_EQ(t.data.localData[i]->realVars[k], 0.0);
    EXPECT_EQ(t.data.localData[i]->booleanVars[0], 0);
  }
  EXPECT_EQ(t.data.modelData.modelDataXml.equationInfo, nullptr);
}

TEST(DataStruc, AModelWithNothingBuildsAndFrees) {
  TEST_MODEL_COUNTS counts{};
  TestInstance t;
  ASSERT_TRUE(t.build(counts));
  t.release();
}

TEST(DataStruc, DestructorFreesVariableTextsAndJacobianArrays) {
  /* Run under LeakSanitizer (the sanitizer build) or valgrind: nothing may leak. */
  TEST_MODEL_COUNTS counts{};
  counts.nStates = 1;
  counts.nParametersReal = 1;
  counts.nAliasReal = 1;
  counts.nJacobians = 5;
  TestInstance t;
  ASSERT_TRUE(t.build(counts));
  t.data.modelData.realVarsData[0].info.name = strdup("x");
  t.data.modelData.realVarsData[0].info.comment = strdup("a state");
  t.data.modelData.realVarsData[0].info.info.filename = strdup("f.mo");
  t.data.modelData.realAlias[0].info.name = strdup("y");
  t.data.simulationInfo.analyticJacobians[1].seedVars = static_cast<double*>(calloc(2, sizeof(double)));
  t.release();
}

/* Whichever allocation fails, the constructor gives back everything it had
 * obtained (the time point being filled included) before the error reaches
 * its caller, and leaves the record as it found it. The sanitizer build's leak
 * check sees the arrays that are in no field of the record. */
TEST(DataStruc, AFailedAllocationGivesBackEverythingObtained) {
  const TEST_MODEL_COUNTS counts = everyKind();
  LogCapture log;
  long calls = 0;
  {
    TestInstance t;
    const long before = crv_alloc_calls();
    ASSERT_TRUE(t.build(counts));
    calls = crv_alloc_calls() - before;
  }
  ASSERT_GT(calls, 40); /* the three time points alone make twelve */

  for (long n = 1; n <= calls; ++n) {
    TestInstance t;
    crv_alloc_fail_at(n);
    const bool built = t.build(counts);
    crv_alloc_fail_at(0);
    ASSERT_FALSE(built) << "allocation " << n;
    const std::string message = log.take();
    EXPECT_TRUE(contains(message, "| out of memory\n") || contains(message, "| error allocating external objects\n"))
        << "allocation " << n << ": " << message;

    const DATA& d = t.data;
    EXPECT_EQ(d.simulationData, nullptr) << n;
    EXPECT_EQ(d.localData, nullptr) << n;
    EXPECT_EQ(d.modelData.realVarsData, nullptr) << n;
    EXPECT_EQ(d.modelData.stringAlias, nullptr) << n;
    EXPECT_EQ(d.modelData.samplesInfo, nullptr) << n;
    EXPECT_EQ(d.simulationInfo.zeroCrossingIndex, nullptr) << n;
    EXPECT_EQ(d.simulationInfo.nonlinearSystemData, nullptr) << n;
    EXPECT_EQ(d.simulationInfo.analyticJacobians, nullptr) << n;
    EXPECT_EQ(d.simulationInfo.extObjs, nullptr) << n;
    EXPECT_EQ(d.simulationInfo.chatteringInfo.lastTimes, nullptr) << n;
    EXPECT_EQ(d.simulationInfo.delayStructure, nullptr) << n;
    /* the error passed on leaves the caller's catch point as it was */
    EXPECT_EQ(t.threadData.currentErrorStage, ERROR_STAGE_NONE) << n;
    EXPECT_EQ(t.threadData.simulationJumpBuffer, nullptr) << n;
    EXPECT_EQ(t.threadData.tvcJumper, nullptr) << n;
  }

  /* with the injection off the same counts build again */
  TestInstance t;
  EXPECT_TRUE(t.build(counts));
}

}  // namespace
