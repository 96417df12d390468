/*
 * Drives the flat model through its callback table and compares variables, statistics, log lines
 * and messages with exact expected values. The fixture builds one instance per test and puts the
 * same parameters and states into it, so most expected numbers follow from p = {0.5, 1, 1} and V =
 * {200, 50}. A test changes the record, calls a slot such as functionODE, and reads the results
 * back from localData[0]. The later tests need no built instance: they check the fixed texts and
 * the slots that can be called without a record.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>
#include <string.h>
#include <stdio.h>

#include <string>

#include "Pomvik2_PomvikFlat_model.h"
#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_model.h"
#include "util/error_stream.h"

namespace {

class Pomvik2Model : public ::testing::Test {
 protected:
  TestInstance t;
  // Points into t, which owns the record; it stays null when buildPomvik fails.
  DATA* data = nullptr;
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use data without
  // checking it for null.
  void SetUp() override {
    ASSERT_TRUE(t.buildPomvik());
    data = &t.data;
    setDefaults();
  }
  // The states are written twice because two paths read them: functionODE uses the current values
  // in realVars, while functionInitialEquations copies the start attributes over them. Also called
  // in the middle of a test to undo changes to the states.
  void setDefaults() {
    double* p = data->simulationInfo.realParameter;
    p[0] = 0.5;
    p[1] = 1.0;
    p[2] = 1.0;
    double* x = data->localData[0]->realVars;
    x[0] = 200.0;
    x[1] = 50.0;
    data->modelData.realVarsData[0].attribute.start = 200.0;
    data->modelData.realVarsData[1].attribute.start = 50.0;
  }
  // Reads the current time point. Indexes 0 and 1 are the states, 2 and 3 their derivatives, 4 to
  // 6 are p1, p2 and q1.
  double var(int i) const { return data->localData[0]->realVars[i]; }
};

TEST_F(Pomvik2Model, DescribesItself) {
  const MODEL_DATA& md = data->modelData;
  EXPECT_STREQ(md.modelName, "Pomvik2.PomvikFlat");
  EXPECT_STREQ(md.modelFilePrefix, "Pomvik2_PomvikFlat");
  EXPECT_STREQ(md.modelDir, "F:");
  EXPECT_EQ(strlen(md.modelGUID), 38u);
  EXPECT_EQ(md.modelGUID[0], '{');
  EXPECT_NE(md.initXMLData, nullptr);
  EXPECT_NE(md.modelDataXml.infoXMLData, nullptr);
  EXPECT_STREQ(md.modelDataXml.fileName, "Pomvik2_PomvikFlat_info.xml");
  EXPECT_EQ(md.modelDataXml.nEquations, 13);
  EXPECT_EQ(md.nStates, 2);
  // Two states, two derivatives and p1, p2, q1 make seven; q2 is not stored but counted as the one
  // alias below.
  EXPECT_EQ(md.nVariablesReal, 7);
  EXPECT_EQ(md.nParametersReal, 3);
  EXPECT_EQ(md.nAliasReal, 1);
  EXPECT_EQ(md.nJacobians, 5);
  // One sum covers four counts that are all expected to be zero, so a failure does not tell which
  // of them changed.
  EXPECT_EQ(md.nZeroCrossings + md.nSamples + md.nNonLinearSystems + md.nVariablesInteger, 0);
  EXPECT_EQ(data->callback, &Pomvik2_PomvikFlat_callback);
  EXPECT_EQ(data->callback->useSymbolicInitialization, 1);
  EXPECT_EQ(data->callback->useHomotopy, 0);
  EXPECT_EQ(data->callback->jacobianIndexA, 1);
}

// The values follow from each other: p1 = 0.5 * 200 = 100, p2 = 1 * 50 = 50, q1 = (50 - 100) / 1 =
// -50. Exact comparison works because all these numbers are representable in binary. The call
// counter starts at zero in a new instance, hence 1 after one call.
TEST_F(Pomvik2Model, ODEAtTheStartValues) {
  data->callback->functionODE(data);
  EXPECT_EQ(var(4), 100.0);  /* p1 */
  EXPECT_EQ(var(5), 50.0);   /* p2 */
  EXPECT_EQ(var(6), -50.0);  /* q1; the alias q2 reads 50 */
  EXPECT_EQ(var(2), -50.0);  /* der(V1) */
  EXPECT_EQ(var(3), 50.0);   /* der(V2) */
  EXPECT_EQ(data->simulationInfo.callStatistics.functionODE, 1);
}

TEST_F(Pomvik2Model, InitialEquationsTakeTheStartAttributes) {
  // Values that differ from the start attributes, so that the test fails if the initial equations
  // keep the current states instead of overwriting them.
  data->localData[0]->realVars[0] = 1.0;
  data->localData[0]->realVars[1] = 2.0;
  data->callback->functionInitialEquations(data);
  EXPECT_EQ(var(0), 200.0);
  EXPECT_EQ(var(1), 50.0);
  EXPECT_EQ(var(2), -50.0);
  EXPECT_EQ(var(3), 50.0);
  EXPECT_EQ(data->simulationInfo.discreteCall, 0);
}

// discreteCall is 1 after functionDAE and 0 after the other three slots. functionDAE comes twice,
// each time followed by a slot that has to bring the flag back to 0; otherwise a leftover 1 would
// show up in the next comparison.
TEST_F(Pomvik2Model, DiscreteCallAfterEachEvaluation) {
  struct Case {
    int (*slot)(DATA*);
    int expected;
  } cases[] = {{data->callback->functionDAE, 1},
               {data->callback->functionODE, 0},
               {data->callback->functionDAE, 1},
               {data->callback->functionAlgebraics, 0},
               {data->callback->functionInitialEquations, 0}};
  for (const Case& c : cases) {
    // Set again before each slot, because functionDAE clears it. The last case is
    // functionInitialEquations, so the 1 checked after the loop shows that this slot leaves it
    // alone.
    data->simulationInfo.needToIterate = 1;
    c.slot(data);
    EXPECT_EQ(data->simulationInfo.discreteCall, c.expected);
  }
  EXPECT_EQ(data->simulationInfo.needToIterate, 1); /* only functionDAE clears it */
  data->callback->functionDAE(data);
  EXPECT_EQ(data->simulationInfo.needToIterate, 0);
}

TEST_F(Pomvik2Model, DivisionByZeroThrowsTheExactText) {
  // Parameter 2 is the divisor R. The dividend stays p2 - p1 = 50 - 100 = -50, which is the a in
  // the message.
  data->simulationInfo.realParameter[2] = 0.0;
  std::string message;
  EXPECT_TRUE(crvThrows(&t.threadData, [&] { data->callback->functionODE(data); }, &message));
  EXPECT_EQ(message, "division by zero at time 0, (a=-50) / (b=0), where divisor b expression is: R");
  // A different time and a different slot: the message has to carry the current time, and the
  // initial equations have to reach the same checked division.
  data->localData[0]->timeValue = 0.5;
  // Runs on the same thread data as the throw before, so it also shows that a second error can be
  // caught after the first.
  EXPECT_TRUE(crvThrows(&t.threadData, [&] { data->callback->functionInitialEquations(data); }, &message));
  EXPECT_EQ(message, "division by zero at time 0.5, (a=-50) / (b=0), where divisor b expression is: R");
}

TEST_F(Pomvik2Model, DivisionByZeroWithoutThrowGivesInfinityOrNaNAndWarns) {
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  crv_log_output = log;
  useStream[LOG_UTIL] = 1;
  data->simulationInfo.realParameter[2] = 0.0;
  // With this flag the division yields the IEEE result and a warning instead of an error.
  data->simulationInfo.noThrowDivZero = 1;
  struct Case {
    double v1, v2;
    // The sign of the dividend p2 - p1 decides: 50 - 100 = -50 gives minus infinity, 50 - 5 = 45
    // plus infinity, and 50 - 50 = 0 gives 0/0, a NaN.
    int sign; /* 0 = NaN */
  } cases[] = {{200.0, 50.0, -1}, {10.0, 50.0, +1}, {100.0, 50.0, 0}};
  for (const Case& c : cases) {
    data->localData[0]->realVars[0] = c.v1;
    data->localData[0]->realVars[1] = c.v2;
    EXPECT_FALSE(crvThrows(&t.threadData, [&] { data->callback->functionODE(data); }));
    if (c.sign == 0) {
      EXPECT_TRUE(isnan(var(6)));
    } else {
      EXPECT_TRUE(isinf(var(6)));
      EXPECT_EQ(var(6) > 0 ? 1 : -1, c.sign);
    }
  }
  // Stream and output are put back before the file is read and closed, so that no later message
  // goes to a closed FILE.
  useStream[LOG_UTIL] = 0;
  crv_log_output = nullptr;
  // The file was just written; C requires repositioning before the same stream is read.
  rewind(log);
  char line[512];
  // Only the first line is compared, whatever the later cases add to the log.
  ASSERT_NE(fgets(line, sizeof line, log), nullptr);
  EXPECT_STREQ(line,
               "LOG_UTIL          | warning | solver will try to handle division by zero at time 0: R\n");
  fclose(log);
}

/* The A matrix through its colouring, as the solvers and the linearization read it. */
TEST_F(Pomvik2Model, JacobianAIsTheTrueMatrix) {
  const MODEL_CALLBACKS* cb = data->callback;
  ASSERT_EQ(cb->initialAnalyticJacobianA(data), 0);
  ASSERT_EQ(cb->initialAnalyticJacobianA(data), 0); /* again: replaces, never leaks */
  // A nonzero result reports that there is no B matrix to set up; the model has no top-level
  // inputs.
  EXPECT_NE(cb->initialAnalyticJacobianB(data), 0);
  ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[cb->jacobianIndexA];
  ASSERT_EQ(jac->sizeCols, 2);
  ASSERT_EQ(jac->sizeRows, 2);
  EXPECT_EQ(jac->sparsePattern.colorCount, 2);
  double A[2][2] = {{0, 0}, {0, 0}};
  // One evaluation per colour: all columns of a colour are seeded with 1 together and their
  // results are told apart by the sparsity pattern. With two colours for two columns each column
  // gets its own evaluation here.
  for (long color = 1; color <= jac->sparsePattern.colorCount; ++color) {
    for (long j = 0; j < jac->sizeCols; ++j)
      jac->seedVars[j] = jac->sparsePattern.columnColors[j] == color ? 1.0 : 0.0;
    cb->functionJacA_column(data);
    for (long j = 0; j < jac->sizeCols; ++j) {
      if (jac->sparsePattern.columnColors[j] != color) continue;
      // columnEnds is cumulative: the entries of column j run from the end of column j - 1 up to,
      // not including, columnEnds[j].
      long begin = j == 0 ? 0 : jac->sparsePattern.columnEnds[j - 1];
      for (long k = begin; k < jac->sparsePattern.columnEnds[j]; ++k) {
        long r = jac->sparsePattern.rowIndexes[k];
        // Copied out at once, since the next colour reuses resultVars.
        A[r][j] = jac->resultVars[r];
      }
    }
  }
  // The derivative of V1 is (1 * V2 - 0.5 * V1) / 1, which gives -0.5 and 1; the second row is its
  // negative.
  EXPECT_EQ(A[0][0], -0.5);
  EXPECT_EQ(A[0][1], 1.0);
  EXPECT_EQ(A[1][0], 0.5);
  EXPECT_EQ(A[1][1], -1.0);

  /* and it agrees with a finite difference of functionODE */
  const double h = 1e-6;
  for (int j = 0; j < 2; ++j) {
    // Takes back the step added to the other state in the previous round. As the equations are
    // linear, the quotient differs from the matrix only by rounding, well below 1e-6.
    setDefaults();
    cb->functionODE(data);
    double f0[2] = {var(2), var(3)};
    data->localData[0]->realVars[j] += h;
    cb->functionODE(data);
    EXPECT_NEAR((var(2) - f0[0]) / h, A[0][j], 1e-6);
    EXPECT_NEAR((var(3) - f0[1]) / h, A[1][j], 1e-6);
  }
}

/* The hooks that only log: each message on its own stream, each opened level
 * closed again, and nothing at all while the streams are off. */
TEST_F(Pomvik2Model, LoggingHooksPrintTheirLinesAndCloseTheirLevels) {
  const MODEL_CALLBACKS* cb = data->callback;
  data->localData[0]->timeValue = 0.25;
  LogCapture log;
  auto runAll = [&] {
    cb->callExternalObjectConstructors(data);
    EXPECT_EQ(cb->updateBoundVariableAttributes(data), 0);
    EXPECT_EQ(cb->initial_residual(data, nullptr), 0);
    EXPECT_EQ(cb->checkForDiscreteChanges(data), 0);
  };
  // The first run, with the streams off, must leave the capture empty; the second repeats the same
  // calls with them on.
  runAll();
  EXPECT_EQ(log.take(), "");

  const LOG_STREAM streams[] = {LOG_DEBUG, LOG_INIT, LOG_RES_INIT, LOG_EVENTS_V};
  for (LOG_STREAM s : streams) useStream[s] = 1;
  runAll();
  EXPECT_EQ(log.take(), logLine("LOG_DEBUG", "info", "call external Object Constructors") +
                            logLine("LOG_DEBUG", "info", "call external Object Constructors finished") +
                            logLine("LOG_INIT", "info", "updating min-values") +
                            logLine("LOG_INIT", "info", "updating max-values") +
                            logLine("LOG_INIT", "info", "updating nominal-values") +
                            logLine("LOG_INIT", "info", "updating start-values") +
                            logLine("LOG_RES_INIT", "info", "updating initial residuals") +
                            logLine("LOG_EVENTS_V", "info", "check for discrete changes at time=0.25"));
  // A level other than 0 would mean that a hook opened an indentation and did not close it, which
  // would shift later output on that stream.
  for (LOG_STREAM s : streams) EXPECT_EQ(level[s], 0) << LOG_STREAM_NAME[s];
}

TEST_F(Pomvik2Model, ExternalObjectDestructorFreesTheArray) {
  ASSERT_NE(data->simulationInfo.extObjs, nullptr);
  data->callback->callExternalObjectDestructors(data);
  EXPECT_EQ(data->simulationInfo.extObjs, nullptr);
  data->callback->callExternalObjectDestructors(data); /* nothing left to free */
  EXPECT_EQ(data->simulationInfo.extObjs, nullptr);
}

TEST(Pomvik2ModelText, LinearModelFrameIsExact) {
  const std::string expected =
      "model linear_Pomvik2_PomvikFlat\n"
      "  parameter Integer n = 2; // states \n"
      "  parameter Integer k = 0; // top-level inputs \n"
      "  parameter Integer l = 0; // top-level outputs \n"
      "  parameter Real x0[2] = {%s};\n"
      "  parameter Real u0[0] = {%s};\n"
      "  parameter Real A[2,2] = [%s];\n"
      "  parameter Real B[2,0] = zeros(2,0);%s\n"
      "  parameter Real C[0,2] = zeros(0,2);%s\n"
      "  parameter Real D[0,0] = zeros(0,0);%s\n"
      "  Real x[2](start=x0);\n"
      "  input Real u[0];\n"
      "  output Real y[0];\n"
      "\n"
      "  Real x_PV1 = x[1];\n"
      "  Real x_PV2 = x[2];\n"
      "      \n"
      "equation\n"
      "  der(x) = A * x + B * u;\n"
      "  y = C * x + D * u;\n"
      "end linear_Pomvik2_PomvikFlat;\n";
  const std::string frame = Pomvik2_PomvikFlat_callback.linear_model_frame();
  EXPECT_EQ(frame, expected);
  int lines = 0, fields = 0;
  // The frame serves as a format string, so the number of %s fields must match the arguments a
  // caller passes: x0, u0, A, B, C and D, in that order.
  for (size_t i = 0; i < frame.size(); ++i) {
    lines += frame[i] == '\n';
    fields += frame.compare(i, 2, "%s") == 0;
  }
  EXPECT_EQ(lines, 21);
  EXPECT_EQ(fields, 6);
}

TEST(Pomvik2ModelText, DescriptionsAndOptimizationSlots) {
  const MODEL_CALLBACKS& cb = Pomvik2_PomvikFlat_callback;
  // A non-null marker that is never dereferenced; it shows that the call itself sets the pointer
  // to null.
  int* indexes = reinterpret_cast<int*>(0x1);
  EXPECT_STREQ(cb.zeroCrossingDescription(0, &indexes), "empty");
  EXPECT_EQ(indexes, nullptr);
  EXPECT_STREQ(cb.relationDescription(3), "empty");
  EXPECT_STREQ(cb.initialResidualDescription(1), "empty");
  modelica_real* res = nullptr;
  // Arbitrary values; i1 still being 7 afterwards shows that the slots returning -1 do not write
  // their index.
  short i1 = 7, i2 = 8;
  EXPECT_EQ(cb.mayer(nullptr, &res, &i1), -1);
  EXPECT_EQ(cb.lagrange(nullptr, &res, &i1, &i2), -1);
  EXPECT_EQ(i1, 7);
  EXPECT_EQ(cb.pickUpBoundsForInputsInOptimization(nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(Pomvik2ModelText, SetupWithoutARecordThrows) {
  THREAD_DATA threadData{};
  crv_runtime_start();
  void* previous = pthread_getspecific(tvc_thread_data_key);
  // No record is passed, so the error can only find its catch point through the thread-specific
  // key. The previous value is put back at the end because threadData lives on this stack frame.
  pthread_setspecific(tvc_thread_data_key, &threadData);
  std::string message;
  EXPECT_TRUE(crvThrows(&threadData, [] { Pomvik2_PomvikFlat_setupDataStruc(nullptr); }, &message));
  EXPECT_EQ(message, "Error while initialize Data");
  pthread_setspecific(tvc_thread_data_key, previous);
}

TEST(Pomvik2ModelText, ExecutionFailedGoesToStandardError) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(xnl_execution_failed(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Execution failed!\n");
}

}  // namespace
