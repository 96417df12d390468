/*
 * Runs the Ipopt initialization on small problems with known solutions and checks where it starts,
 * how wide its difference steps are, when it uses constraints and how it fails. Some tests go
 * through initialization(); others build an INIT_DATA record and call ipopt_initialization() on
 * it, so that they can change the record in between. The points it evaluates are seen through a
 * hook on the model's residual callback, installed once problem and record exist.
 */
#include "simulation/solver/initialization/ipopt_initialization.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/test_init_problem.h"
#include "simulation/solver/initialization/init_data.h"
#include "simulation/solver/initialization/initialization.h"
#include "util/error_stream.h"

namespace {

const char* const FAILED = "ipopt failed. see last warning. use [-lv LOG_INIT] for more output.";

/* Every test runs in a fresh working directory: an options file there is
 * read by the solver. */
class IpoptInitialization : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // Tests switch LOG_INIT on and leave it on, so it is reset here, even after an assertion has
  // ended the test early. The directory is left before dir_ is destroyed with the fixture.
  void TearDown() override {
    useStream[LOG_INIT] = 0;
    EXPECT_EQ(chdir(saved_), 0);
  }
  // Returns true if the initialization threw. *result is then not assigned, because the throw
  // comes before the assignment; callers preset 99 to tell the two outcomes apart.
  bool run(InitProblem& p, int* result, std::string* message = nullptr) {
    return crvThrows(p.threadData(), [&] { *result = initialization(p.data(), "numeric", "ipopt", "", 0.0, 1); },
                     message);
  }
  TempDir dir_;
  char saved_[4096];
};

/* The points at which the residuals were evaluated, in order. */
int (*loggedResiduals)(DATA*, double*) = nullptr;
std::vector<std::pair<double, double>> evaluatedAt;
// The point is recorded before the call is passed on, so one at which the residuals throw is kept
// too. A call with a null res is forwarded unrecorded.
int loggingResiduals(DATA* data, double* res) {
  if (res) evaluatedAt.emplace_back(data->localData[0]->realVars[0], data->localData[0]->realVars[1]);
  return loggedResiduals(data, res);
}

// The hook forwards to whatever callback was installed before it. Calling this twice without the
// model's own callback being put back in between would make the hook call itself without end.
void logResiduals() {
  loggedResiduals = TestModel_callback.initial_residual;
  TestModel_callback.initial_residual = loggingResiduals;
  evaluatedAt.clear();
}

TEST_F(IpoptInitialization, TheSolverStartsAtTheStartVectorNotTheCurrentPoint) {
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT, 1.5, 0.5));
  INIT_DATA* r = nullptr;
  ASSERT_FALSE(crvThrows(p.threadData(), [&] { r = initializeInitData(p.data()); }));
  // Values far from the start vector (1.5, 0.5) make it visible which of the two the solver began
  // from.
  r->vars[0] = 7.0;
  r->vars[1] = 8.0;
  logResiduals();
  int value = 99;
  std::string message;
  ASSERT_FALSE(crvThrows(p.threadData(), [&] { value = ipopt_initialization(p.data(), r, 0); }, &message)) << message;
  EXPECT_EQ(value, 0);
  /* the solver's first request is the gradient at its start point */
  ASSERT_GE(evaluatedAt.size(), 2u);
  // The step is 1e-6 * 1.5 = 1.5e-6, and x1 is moved up, then down, while x2 keeps 0.5. Starting
  // from vars, the first point would lie near x1 = 7 instead.
  EXPECT_NEAR(evaluatedAt[0].first, 1.5 + 1.5e-6, 1e-12);
  EXPECT_NEAR(evaluatedAt[1].first, 1.5 - 1.5e-6, 1e-12);
  EXPECT_EQ(evaluatedAt[0].second, 0.5);
  EXPECT_EQ(evaluatedAt[1].second, 0.5);
  for (const auto& x : evaluatedAt) EXPECT_FALSE(x == std::make_pair(7.0, 8.0));
  EXPECT_NEAR(r->vars[0], InitProblem::solutionX1(), 1e-5);
  freeInitData(r);
}

/* The objective's gradient by central differences: the step is 1e-6 times
 * the unknown's magnitude above 1e-3, else 1e-6. With x2 fixed the problem
 * is over-determined (one unknown, two residuals): no constraints, so only
 * the gradient takes differences. */
TEST_F(IpoptInitialization, TheGradientStepFollowsTheUnknownsMagnitude) {
  // 2e-3 is above the 1e-3 limit, so h = 1e-6 * 2e-3 = 2e-9, while 5e-4 is below it and gets the
  // plain 1e-6. For -5000 the magnitude counts, so h is +0.005 and the upper point still comes
  // first.
  struct Case {
    double start, step;
  } cases[] = {{0.0, 1e-6}, {5e-4, 1e-6}, {2e-3, 2e-9}, {5000.0, 0.005}, {-5000.0, 0.005}};
  for (const Case& c : cases) {
    InitProblem p;
    ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT, c.start, 2.0));
    // Set before the record is built, because nVars is settled there: only x1 is left as an
    // unknown.
    p.data()->modelData.realVarsData[1].attribute.fixed = 1;
    INIT_DATA* r = nullptr;
    ASSERT_FALSE(crvThrows(p.threadData(), [&] { r = initializeInitData(p.data()); }));
    ASSERT_EQ(r->nVars, 1);
    logResiduals();
    // Whether the solver converges from such starts does not matter here, so the outcome is
    // dropped; the first two evaluations are enough.
    crvThrows(p.threadData(), [&] { ipopt_initialization(p.data(), r, 0); });
    /* the solver's first request, the gradient at the start: x1 + h, then
     * x1 - h */
    ASSERT_GE(evaluatedAt.size(), 2u) << c.start;
    EXPECT_NEAR(evaluatedAt[0].first, c.start + c.step, 1e-3 * c.step) << c.start;
    EXPECT_NEAR(evaluatedAt[1].first, c.start - c.step, 1e-3 * c.step) << c.start;
    freeInitData(r);
  }
}

TEST_F(IpoptInitialization, FindsTheConsistentInitialValues) {
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT));
  int result = 99;
  std::string message;
  // The iteration table goes to stdout and not through the log streams, hence the capture. The
  // ASSERT inside the lambda leaves only the lambda.
  std::string out = capturedStdout([&] { ASSERT_FALSE(run(p, &result, &message)) << message; });
  EXPECT_EQ(result, 0);
  const double* x = p.data()->localData[0]->realVars;
  EXPECT_NEAR(x[0], InitProblem::solutionX1(), 1e-5);
  EXPECT_NEAR(x[1], InitProblem::solutionX2(), 1e-5);
  /* print level 0 without LOG_INIT: no iteration table */
  EXPECT_EQ(out.find("iter    objective"), std::string::npos) << out;
  EXPECT_EQ(level[LOG_INIT], 0);
}

TEST_F(IpoptInitialization, ConstraintsOnlyWhenThereAreAtMostAsManyResidualsAsUnknowns) {
  /* 3 unknowns, 2 residuals: two equality constraints, a dense 2 x 3
   * Jacobian; x3 is free and stays where the objective leaves it. */
  {
    InitProblem p;
    ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT, 1.0, 2.0, true));
    INIT_DATA* r = nullptr;
    ASSERT_FALSE(crvThrows(p.threadData(), [&] { r = initializeInitData(p.data()); }));
    ASSERT_EQ(r->nVars, 3);
    int value = 99;
    std::string message;
    capturedStdout([&] { EXPECT_FALSE(crvThrows(p.threadData(), [&] { value = ipopt_initialization(p.data(), r, 0); }, &message)) << message; });
    EXPECT_EQ(value, 0);
    EXPECT_NEAR(r->vars[0], InitProblem::solutionX1(), 1e-5);
    EXPECT_NEAR(r->vars[1], InitProblem::solutionX2(), 1e-5);
    freeInitData(r);
  }
  /* 2 unknowns, 3 residuals: no constraints, the objective alone */
  {
    InitProblem p;
    ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT));
    p.data()->modelData.nInitResiduals = 3; /* the third stays 0 */
    LogCapture log;
    useStream[LOG_INIT] = 1;
    int result = 99;
    std::string message;
    capturedStdout([&] { EXPECT_FALSE(run(p, &result, &message)) << message; });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(contains(log.text(), "over-determined\n"));
    EXPECT_TRUE(contains(log.text(), "ipopt using numeric dense jacobian G\n")) << log.text(); /* no G: dense, empty */
    const double* x = p.data()->localData[0]->realVars;
    // Without constraints the solver only minimizes, so the sum of squares is judged. 1e-5 allows
    // each residual about 0.003; the point (1.5, 2.5) gives 0.75 and 0, so 0.5625, and would fail.
    double r0 = x[0] * x[0] + x[1] - 4.0, r1 = x[0] - x[1] + 1.0;
    EXPECT_LE(r0 * r0 + r1 * r1, 1e-5);
    p.data()->modelData.nInitResiduals = 2;
  }
}

TEST_F(IpoptInitialization, ThePrintLevelFollowsTheInitStream) {
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_CONSISTENT));
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  std::string out = capturedStdout([&] { ASSERT_FALSE(run(p, &result)); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("iter    objective"), std::string::npos) << out;
  EXPECT_TRUE(contains(log.text(), "ipopt using numeric dense jacobian G\n")) << log.text();
}

TEST_F(IpoptInitialization, FailuresEndWithTheSolversMessage) {
  struct Case {
    const char* name;
    InitProblemVariant variant;
    const char* optionsFile; /* null: none */
    bool badBounds;
  } cases[] = {
      {"inconsistent constraints", INIT_PROBLEM_INCONSISTENT, nullptr, false},
      {"options file in the working directory", INIT_PROBLEM_CONSISTENT, "max_iter 0\n", false},
      {"options file asking for the exact Hessian", INIT_PROBLEM_CONSISTENT, "hessian_approximation exact\n", false},
      {"bounds with min > max", INIT_PROBLEM_CONSISTENT, nullptr, true},
  };
  for (const Case& c : cases) {
    if (c.optionsFile) dir_.write("ipopt.opt", c.optionsFile);
    InitProblem p;
    ASSERT_TRUE(p.build(c.variant));
    if (c.badBounds) {
      p.data()->modelData.realVarsData[0].attribute.min = 2.0;
      p.data()->modelData.realVarsData[0].attribute.max = 1.0;
    }
    int result = 99;
    std::string message;
    capturedStdout([&] { EXPECT_TRUE(run(p, &result, &message)) << c.name; });
    EXPECT_EQ(message, FAILED) << c.name;
    EXPECT_EQ(result, 99) << c.name;
    // The cases share one directory, so a file left behind would also steer the cases after it.
    // Where none was written the call merely fails.
    unlink("ipopt.opt");
  }
}

TEST_F(IpoptInitialization, AThrowInACallbackIsRaisedAfterTheSolverReturned) {
  InitProblem p;
  ASSERT_TRUE(p.build(INIT_PROBLEM_THROWS));
  p.throwAfter = 9; /* inside the solver's callbacks */
  int result = 99;
  std::string message;
  capturedStdout([&] { EXPECT_TRUE(run(p, &result, &message)); });
  // The residual's own message has to arrive, not the text in FAILED. The 9 is the value of
  // throwAfter, so the two change together.
  EXPECT_EQ(message, "residual failed at call 9");
  EXPECT_EQ(result, 99);
  EXPECT_EQ(level[LOG_INIT], 0);
}

}  // namespace
