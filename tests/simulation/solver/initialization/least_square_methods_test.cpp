/*
 * Checks the simplex, newuoa and nelder_mead_ex methods on a small problem with two unknowns. Some
 * tests go through initialization() by way of run() and compare the result code, the model's
 * variables and the captured log. Others build an INIT_DATA with initializeInitData, hand it
 * straight to one method and free it themselves. The residual callback, the stream switches and
 * the indentation level are global state, so LOG_INIT is switched on before a call whose text is
 * checked, and its level must be back at 0 afterwards, even after a throw.
 */
#include "simulation/solver/initialization/least_square_methods.h"

#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/test_init_problem.h"
#include "simulation/solver/initialization/init_data.h"
#include "simulation/solver/initialization/initialization.h"
#include "util/error_stream.h"

namespace {

const char* const METHODS[] = {"simplex", "newuoa", "nelder_mead_ex"};

/* The least-squares value of the model as it stands. */
double leastSquares(DATA* data) {
  // Written out here and not taken from the solver, so it checks a result independently. Both
  // residuals vanish near x1 = 1.30278, x2 = 2.30278; at the start (1, 2) they are -1 and 0, which
  // gives 1.
  const double* x = data->localData[0]->realVars;
  double r0 = x[0] * x[0] + x[1] - 4.0, r1 = x[0] - x[1] + 1.0;
  return r0 * r0 + r1 * r1;
}

/* The inconsistent problem's residuals with noise in [0, 1e-3) added to the
 * first, a new draw at every evaluation: the objective stays above 2 and
 * never settles, so the vertex values of a simplex keep spreading far more
 * than any stopping tolerance. */
int (*settledResiduals)(DATA*, double*) = nullptr;
long restlessCalls = 0;
unsigned long long restlessState = 1;
int restlessResiduals(DATA* data, double* res) {
  int value = settledResiduals(data, res);
  // A call without an array neither counts as an evaluation nor advances the noise.
  if (!res) return value;
  ++restlessCalls;
  // Unsigned arithmetic wraps modulo 2^64, so the sequence is well defined and repeats exactly
  // from the same state.
  restlessState = restlessState * 6364136223846793005ULL + 1442695040888963407ULL;
  // Shifting out 11 of 64 bits leaves 53, which a double holds exactly; dividing by 2^53 gives a
  // value in [0, 1).
  res[0] += 1e-3 * (double)(restlessState >> 11) / 9007199254740992.0;
  return value;
}

/* Runs the tests in a fresh working directory (files the methods write land
 * there). */
class LeastSquareMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // Resets the global switch here because a failed ASSERT leaves a test early. The fixture's
  // members are destroyed after TearDown, so the process has left dir_ by then.
  void TearDown() override {
    useStream[LOG_INIT] = 0;
    EXPECT_EQ(chdir(saved_), 0);
  }
  // Returns true when the call threw. The assignment happens only once initialization() has
  // returned, so after a throw *result keeps the caller's value; the tests preset 99 to see this.
  bool run(InitProblem& p, const char* method, int* result, std::string* message = nullptr, int lambdaSteps = 1) {
    return crvThrows(
        p.threadData(), [&] { *result = initialization(p.data(), "numeric", method, "", 0.0, lambdaSteps); },
        message);
  }
  TempDir dir_;
  char saved_[4096];
};

TEST_F(LeastSquareMethods, EachMethodFindsTheConsistentInitialValues) {
  for (const char* method : METHODS) {
    for (int lambdaSteps : {1, 4}) {
      // Built anew for each run, because the run before has already moved the variables to the
      // solution.
      InitProblem p;
      ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT));
      int result = 99;
      ASSERT_FALSE(run(p, method, &result, nullptr, lambdaSteps)) << method;
      EXPECT_EQ(result, 0) << method;
      const double* x = p.data()->localData[0]->realVars;
      // A sum of squares of 1e-5 still allows a residual of about 3e-3, so the next two checks
      // bound the variables themselves.
      EXPECT_LE(leastSquares(p.data()), 1e-5) << method;
      EXPECT_NEAR(x[0], InitProblem::solutionX1(), 1e-3) << method;
      EXPECT_NEAR(x[1], InitProblem::solutionX2(), 1e-3) << method;
      EXPECT_EQ(level[LOG_INIT], 0);
    }
  }
}

TEST_F(LeastSquareMethods, TheInconsistentVariantIsReported) {
  for (const char* method : METHODS) {
    InitProblem p;
    ASSERT_TRUE(p.build(INIT_PROBLEM_INCONSISTENT));
    LogCapture log;
    useStream[LOG_INIT] = 1;
    int result = 99;
    ASSERT_FALSE(run(p, method, &result)) << method;
    // Inconsistency is an ordinary outcome: nothing is thrown and the driver returns 1.
    EXPECT_EQ(result, 1) << method;
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "error in initialization. System of initial equations are not consistent\n")) << text;
    // The text stays open after the 2, so the decimals of a method that stops slightly above the
    // minimum still match.
    EXPECT_TRUE(contains(text, "(least square function value is 2")) << method << text;
    if (std::string(method) == "nelder_mead_ex") { EXPECT_TRUE(contains(text, "try -ils to activate start value homotopy")); }
    EXPECT_EQ(level[LOG_INIT], 0);
  }
}

TEST_F(LeastSquareMethods, NelderMeadExWritesItsPathWhileLambdaRises) {
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT));
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  ASSERT_FALSE(run(p, "nelder_mead_ex", &result, nullptr, 4));
  EXPECT_EQ(result, 0);
  std::ifstream in(dir_.path() + "/TestModel_initPath.csv");
  ASSERT_TRUE(in.good());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "iteration,lambda,x1,x2,");
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  /* the start, three increases of lambda (1/3, 2/3, 1) and the end */
  ASSERT_GE(lines.size(), 5u);
  // Iteration 0, lambda 0 and the start (1, 2). Only the front of the line is compared.
  EXPECT_EQ(lines[0].rfind("0,0,1,2,", 0), 0u) << lines[0];
  for (const std::string& l : lines) { EXPECT_EQ(l.back(), ',') << l; }
  EXPECT_TRUE(contains(log.text(), "increasing lambda to 0.333333")) << log.text();
  // The trailing blanks pin the number: without them a value such as 1.33333 would match too.
  EXPECT_TRUE(contains(log.text(), "increasing lambda to 1  "));
}

TEST_F(LeastSquareMethods, TheSimplexMethodFailsWhenItsEvaluationsRunOut) {
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_INCONSISTENT));
  // Must be saved before the callback is replaced, since restlessResiduals calls through this
  // pointer.
  settledResiduals = TestModel_callback.initial_residual;
  TestModel_callback.initial_residual = restlessResiduals;
  // Counter and noise state are globals; resetting them gives the same draws and a count from zero
  // whenever the test runs.
  restlessCalls = 0;
  restlessState = 1;
  INIT_DATA* r = nullptr;
  ASSERT_FALSE(crvThrows(p.threadData(), [&] { r = initializeInitData(p.data()); }));
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int value = 99;
  // The ASSERT returns from the inner lambda only, so after a throw the checks below still run,
  // with value at 99.
  std::string out = capturedStdout([&] { ASSERT_FALSE(crvThrows(p.threadData(), [&] { value = simplex_initialization(r); })); });
  /* MAXF = 1000 n evaluations, and an objective above SIMP: failed */
  EXPECT_EQ(value, -1);
  // Two unknowns give a limit of 2 * 1000 evaluations; the upper bound leaves room for a few
  // beyond it.
  EXPECT_GE(restlessCalls, 2000);
  EXPECT_LE(restlessCalls, 2010);
  EXPECT_TRUE(contains(log.text(), "Error in initialization. Solver iterated 2000 times without finding a solution\n"))
      << log.text();
  EXPECT_FALSE(contains(log.text(), "error in initialization. System of initial equations are not consistent"));
  EXPECT_EQ(level[LOG_INIT], 0);
  freeInitData(r);
}

TEST_F(LeastSquareMethods, AThrowingObjectivePassesOnWithItsMessage) {
  for (const char* method : METHODS) {
    InitProblem p;
    ASSERT_TRUE(p.build(INIT_PROBLEM_THROWS));
    p.throwAfter = 12;
    useStream[LOG_INIT] = 1;
    LogCapture log;
    int result = 99;
    std::string message;
    EXPECT_TRUE(run(p, method, &result, &message)) << method;
    EXPECT_EQ(message, "residual failed at call 12") << method;
    // Still the preset value: the exception left initialization() before it could return one.
    EXPECT_EQ(result, 99);
    EXPECT_EQ(level[LOG_INIT], 0) << method;
  }
}

TEST_F(LeastSquareMethods, ANotANumberStartIsNeverConsistent) {
  /* the driver sees no objective above 1e-12 and calls no method */
  for (const char* method : METHODS) {
    InitProblem p;
    ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT, NAN, 2.0));
    int result = 99;
    EXPECT_FALSE(run(p, method, &result)) << method;
    // A comparison with NaN is false, so "not above the limit" must not be taken for "solved": the
    // answer is 1.
    EXPECT_EQ(result, 1) << method;
    EXPECT_EQ(level[LOG_INIT], 0) << method;
  }
  /* called directly, the extended method stops at the first reflection */
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT, NAN, 2.0));
  INIT_DATA* r = nullptr;
  ASSERT_FALSE(crvThrows(p.threadData(), [&] { r = initializeInitData(p.data()); }));
  LogCapture log;
  useStream[LOG_INIT] = 1;
  double lambda = 0.0; /* at 1.0 the not-a-number residuals would pass for small */
  std::string message;
  EXPECT_TRUE(crvThrows(p.threadData(), [&] { nelderMeadEx_initialization(r, &lambda, 1); }, &message));
  EXPECT_EQ(message, "undefined error in NelderMeadOptimization");
  EXPECT_TRUE(contains(log.text(), "fxr = nan\n")) << log.text();
  EXPECT_TRUE(contains(log.text(), "fxk = 0\n"));
  EXPECT_EQ(level[LOG_INIT], 0);
  freeInitData(r);
}

TEST_F(LeastSquareMethods, ZeroUnknownsEndWithTheMethodsOwnAnswer) {
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT));
  // With both variables fixed no unknown remains, which the ASSERT on nVars confirms.
  p.data()->modelData.realVarsData[0].attribute.fixed = 1;
  p.data()->modelData.realVarsData[1].attribute.fixed = 1;
  INIT_DATA* r = nullptr;
  ASSERT_FALSE(crvThrows(p.threadData(), [&] { r = initializeInitData(p.data()); }));
  ASSERT_EQ(r->nVars, 0);
  /* every array of an empty record is absent: give it a residual array */
  double residuals[2] = {0.0, 0.0};
  r->nInitResiduals = 2;
  r->initialResiduals = residuals;
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int value = 99;
  ASSERT_FALSE(crvThrows(p.threadData(), [&] { value = simplex_initialization(r); }));
  /* start (1, 2) leaves r0 = -1 */
  EXPECT_EQ(value, -3);
  EXPECT_TRUE(contains(log.text(), "Error in initialization. Number of initial values to calculate < 1")) << log.text();
  ASSERT_FALSE(crvThrows(p.threadData(), [&] { value = newuoa_initialization(r); }));
  EXPECT_EQ(value, 1);
  // The array lives on this function's stack, so it is detached before freeInitData sees the
  // record.
  r->initialResiduals = nullptr;
  r->nInitResiduals = 0;
  freeInitData(r);
}

}  // namespace
