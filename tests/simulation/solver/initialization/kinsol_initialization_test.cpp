/*
 * Runs the KINSOL initialization on small problems and separates its two ways of failing. When the
 * solver finds no solution, a warning is logged and a nonzero result returned; a problem that is
 * not square, or a residual function that throws, ends in a throw. Most tests go through
 * initialization(), while two build an INIT_DATA record and call kinsol_initialization() on it, so
 * that they can change the record or the model in between.
 */
#include "simulation/solver/initialization/kinsol_initialization.h"

#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_init_problem.h"
#include "simulation/solver/initialization/init_data.h"
#include "simulation/solver/initialization/initialization.h"
#include "util/error_stream.h"

namespace {

const char* const METHODS[] = {"kinsol", "kinsol_scaled"};

// Returns true if the initialization threw; *result then keeps the caller's preset, since the
// assignment is never reached.
bool run(InitProblem& p, const char* method, int* result, std::string* message = nullptr) {
  return crvThrows(p.threadData(), [&] { *result = initialization(p.data(), "numeric", method, "", 0.0, 1); },
                   message);
}

/* The points at which the residuals were evaluated, in order. */
int (*loggedResiduals)(DATA*, double*) = nullptr;
std::vector<std::pair<double, double>> evaluatedAt;
int loggingResiduals(DATA* data, double* res) {
  if (res) evaluatedAt.emplace_back(data->localData[0]->realVars[0], data->localData[0]->realVars[1]);
  return loggedResiduals(data, res);
}

/* Both attempts, the exact Newton one and the one with line search, begin at
 * the record's start vector, not at the current point nor where the first
 * attempt gave up: the inconsistent problem fails both. */
TEST(KinsolInitialization, EachAttemptBeginsAtTheStartVector) {
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_INCONSISTENT, 1.5, 0.5));
  INIT_DATA* r = nullptr;
  ASSERT_FALSE(crvThrows(p.threadData(), [&] { r = initializeInitData(p.data()); }));
  ASSERT_EQ(r->start[0], 1.5);
  ASSERT_EQ(r->start[1], 0.5);
  r->vars[0] = 7.0;
  r->vars[1] = 8.0;
  // Hooked in after the record is built, so the list holds only the evaluations made by
  // kinsol_initialization().
  loggedResiduals = TestModel_callback.initial_residual;
  TestModel_callback.initial_residual = loggingResiduals;
  evaluatedAt.clear();
  LogCapture log;
  int value = 99;
  ASSERT_FALSE(crvThrows(p.threadData(), [&] { value = kinsol_initialization(r); }));
  EXPECT_LT(value, 0); /* the second attempt's result */
  /* The evaluations at and next to the start (the first Jacobian's
   * differences) come in one run per attempt, each opened by the start. */
  auto nearStart = [](const std::pair<double, double>& x) {
    // The box must be wider than the Jacobian's difference steps, or one attempt would count as
    // several runs, and narrower than the solver's first real step, or the two attempts could
    // merge into one.
    return fabs(x.first - 1.5) < 1e-6 && fabs(x.second - 0.5) < 1e-6;
  };
  std::vector<std::pair<double, double>> opening;
  // Keeps a point near the start only if the one before it was not: near, near, far, near yields
  // the first and the fourth. The test k == 0 comes first because k - 1 would wrap around.
  for (size_t k = 0; k < evaluatedAt.size(); ++k)
    if (nearStart(evaluatedAt[k]) && (k == 0 || !nearStart(evaluatedAt[k - 1]))) opening.push_back(evaluatedAt[k]);
  ASSERT_EQ(opening.size(), 2u) << evaluatedAt.size() << " evaluations";
  EXPECT_EQ(opening[0], std::make_pair(1.5, 0.5));
  EXPECT_EQ(opening[1], std::make_pair(1.5, 0.5));
  EXPECT_FALSE(nearStart(evaluatedAt.back())); /* the attempts went elsewhere */
  /* the current point at the call was never visited */
  for (const auto& x : evaluatedAt) EXPECT_FALSE(x == std::make_pair(7.0, 8.0));
  freeInitData(r);
}

TEST(KinsolInitialization, FindsTheConsistentInitialValues) {
  for (const char* method : METHODS) {
    InitProblem p;
    ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT));
    LogCapture log;
    useStream[LOG_INIT] = 1;
    int result = 99;
    std::string message;
    ASSERT_FALSE(run(p, method, &result, &message)) << method << ": " << message;
    EXPECT_EQ(result, 0) << method;
    const double* x = p.data()->localData[0]->realVars;
    EXPECT_NEAR(x[0], InitProblem::solutionX1(), 1e-8) << method;
    EXPECT_NEAR(x[1], InitProblem::solutionX2(), 1e-8) << method;
    const std::string text = log.text();
    // The newline is part of the search text: without it the line announcing the line search would
    // match as well.
    EXPECT_TRUE(contains(text, "using exact Newton\n")) << text;
    /* exact Newton solves it: no line search */
    EXPECT_FALSE(contains(text, "using exact Newton with line search")) << method;
    EXPECT_TRUE(contains(text, "KINGetNumNonlinSolvIters = "));
    // Compares two booleans, so the scaling message must appear for kinsol_scaled and must be
    // absent for kinsol.
    EXPECT_EQ(contains(text, "start with scaling\n"), std::string(method) == "kinsol_scaled");
    // There is no fixture to reset the stream, and FailingProblemsEndInconsistent expects the
    // handler to be silent.
    useStream[LOG_INIT] = 0;
  }
}

TEST(KinsolInitialization, FailingProblemsEndInconsistent) {
  struct Case {
    const char* name;
    InitProblemVariant variant;
    bool badBounds;
  } cases[] = {
      {"inconsistent residuals", INIT_PROBLEM_INCONSISTENT, false},
      {"bounds with min > max", INIT_PROBLEM_CONSISTENT, true},
  };
  for (const Case& c : cases) {
    InitProblem p;
    ASSERT_TRUE(p.build(c.variant));
    if (c.badBounds) {
      p.data()->modelData.realVarsData[0].attribute.min = 2.0;
      p.data()->modelData.realVarsData[0].attribute.max = 1.0;
    }
    LogCapture log;
    int result = 99;
    std::string message;
    // An unsolvable problem is reported through the result and the log; unlike with ipopt, nothing
    // is thrown.
    ASSERT_FALSE(run(p, "kinsol", &result, &message)) << c.name << ": " << message;
    EXPECT_EQ(result, 1) << c.name;
    EXPECT_TRUE(contains(log.text(), "kinsol failed. see last warning. use [-lv LOG_INIT] for more output.")) << c.name;
    /* the handler prints only with LOG_INIT */
    EXPECT_FALSE(contains(log.text(), "[module]")) << c.name;
    EXPECT_EQ(level[LOG_INIT], 0);
  }
}

TEST(KinsolInitialization, ANonSquareProblemThrowsAtOnce) {
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT));
  INIT_DATA* r = nullptr;
  ASSERT_FALSE(crvThrows(p.threadData(), [&] { r = initializeInitData(p.data()); }));
  // Lowered only after the record was built for two unknowns, which leaves one equation for two
  // variables.
  p.data()->modelData.nInitResiduals = 1;
  std::string message;
  EXPECT_TRUE(crvThrows(p.threadData(), [&] { kinsol_initialization(r); }, &message));
  EXPECT_EQ(message,
            "The number of initial equations are not consistent with the number of unfixed variables. Select a "
            "different initialization.");
  // The sizes are compared before the residuals are evaluated even once.
  EXPECT_EQ(p.residualCalls, 0);
  // The count is put back before the record is freed and p is destroyed.
  p.data()->modelData.nInitResiduals = 2;
  freeInitData(r);
}

TEST(KinsolInitialization, AThrowingObjectivePassesOnAfterTheSolverIsFreed) {
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_THROWS));
  p.throwAfter = 6;
  int result = 99;
  std::string message;
  EXPECT_TRUE(run(p, "kinsol", &result, &message));
  EXPECT_EQ(message, "residual failed at call 6");
  EXPECT_EQ(result, 99);
}

}  // namespace
