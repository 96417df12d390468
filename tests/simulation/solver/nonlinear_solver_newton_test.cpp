/*
 * Checks the Newton solver for nonlinear systems by its numbers and by the messages it logs. Most
 * tests build a one-system model through NewtonModel, solve it with a chosen strategy and then
 * compare the system's solution, the solver's own record, the global testNonlinearTrace with the
 * points at which the residual was evaluated, or the captured log. The streams a test reads are
 * switched on after its LogCapture exists, and XML output is chosen where single messages have to
 * be told apart. Messages are matched literally, so rewording one in the solver breaks tests here.
 */
#include "simulation/solver/nonlinear_solver_newton.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_nonlinear_systems.h"
#include "simulation/solver/nonlinear_system.h"
#include "util/error_stream.h"

namespace {


// The cast is unchecked. It holds only if allocation made a Newton record for system 0: under
// NLS_NEWTON, or for a torn system, which gets one under the other methods tried here too.
NEWTON_SOLVER_DATA* newtonOf(TestNonlinearModel& model) { return (NEWTON_SOLVER_DATA*)model.system(0)->solverData; }

// Plain substring search that keeps the order and the duplicates of the input, so callers can
// count matches or compare the whole sequence of messages.
std::vector<std::string> textsContaining(const std::vector<std::string>& texts, const std::string& what) {
  std::vector<std::string> out;
  for (const std::string& t : texts)
    if (t.find(what) != std::string::npos) out.push_back(t);
  return out;
}

/* A model with one system solved by Newton with the given strategy. */
struct NewtonModel {
  // Method and strategy are set between build and allocate because allocation chooses the solver
  // record from nlsMethod. A failed build skips allocate and leaves ok false, so a test must
  // assert ok before it touches the system.
  NewtonModel(TestNonlinearSystemDef def, int strategy) : model(oneSystem(def)) {
    ok = model.build();
    model.data()->simulationInfo.nlsMethod = NLS_NEWTON;
    model.data()->simulationInfo.newtonStrategy = strategy;
    ok = ok && model.allocate();
  }
  TestNonlinearModel model;
  bool ok = false;
};

// Common beginning of the messages logged before a new start; tests append the reason. The tab and
// the blank at its end belong to the message.
const std::string kNoProgress = " - iteration making no progress:\t ";

}  // namespace

TEST(NewtonSolverData, InitialValues) {
  void* record = nullptr;
  ASSERT_EQ(allocateNewtonData(3, &record), 0);
  NEWTON_SOLVER_DATA* d = (NEWTON_SOLVER_DATA*)record;
  EXPECT_EQ(d->n, 3);
  EXPECT_EQ(d->xtol, 1e-12);
  EXPECT_EQ(d->ftol, 1e-12);
  // The limit is 100 per unknown, so n = 3 gives 300.
  EXPECT_EQ(d->maxfev, 300);
  // The machine epsilon of double, 2^-52. Its square root, the usual relative step for difference
  // quotients, is exactly 2^-26, so both can be compared without a tolerance.
  EXPECT_EQ(d->epsfcn, ldexp(1.0, -52));
  EXPECT_EQ(sqrt(d->epsfcn), ldexp(1.0, -26));
  EXPECT_EQ(d->numberOfIterations, 0);
  EXPECT_EQ(d->numberOfFunctionEvaluations, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d->residualScaling[i], 0.0);
    EXPECT_EQ(d->scaledResiduals[i], 0.0);
    EXPECT_EQ(d->fvec[i], 0.0);
    EXPECT_EQ(d->fOld[i], 0.0);
  }
  {
    LogCapture log;
    useStream[LOG_STATS_V] = 1;
    // The totals are written while the record is being freed, so the counters are filled by hand
    // just before. Two different values make a mix-up of the two visible.
    d->numberOfFunctionEvaluations = 17;
    d->numberOfIterations = 4;
    EXPECT_EQ(freeNewtonData(&record), 0);
    const std::string text = log.text();
    EXPECT_NE(text.find(":number of function evaluations: 17"), std::string::npos);
    EXPECT_NE(text.find(":number of iterations: 4"), std::string::npos);
  }
  // freeNewtonData releases the arrays and clears their pointers but leaves the record itself,
  // which is why d can still be read here and the caller has to free the record.
  EXPECT_EQ(d->fjac, nullptr);
  free(record);
}

// One parameter set: the damping strategy, and whether the Jacobian is the analytic one or is
// built from difference quotients.
struct StrategyCase {
  int strategy;
  bool analytic;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe a failing
// case in place of a dump of its bytes.
void PrintTo(const StrategyCase& c, std::ostream* os) {
  *os << NEWTONSTRATEGY_NAME[c.strategy] << (c.analytic ? " analytic" : " differences");
}

class NewtonStrategies : public testing::TestWithParam<StrategyCase> {};

TEST_P(NewtonStrategies, SolveTheRegularSystem) {
  const StrategyCase c = GetParam();
  NewtonModel m(systemDef(TEST_NLS_CIRCLE, c.analytic), c.strategy);
  ASSERT_TRUE(m.ok);
  LogCapture log;
  setStreamPrintXML(1);
  // With all three streams on, the solver opens its nested messages, so the balance check below
  // also covers every level that is left on the way out.
  for (int stream : {LOG_NLS, LOG_NLS_V, LOG_NLS_JAC}) useStream[stream] = 1;
  EXPECT_EQ(m.model.solve(0), 0);
  EXPECT_NEAR(m.model.system(0)->solution[0], sqrt(2.0), 1e-12);
  EXPECT_NEAR(m.model.system(0)->solution[1], sqrt(2.0), 1e-12);
  // The last evaluated point must equal the solution bit for bit, hence no tolerance: the residual
  // leaves its variables at the point it saw last, and that has to be the returned one.
  EXPECT_EQ(testNonlinearTrace[0].lastX, (std::vector<double>{m.model.system(0)->solution[0],
                                                              m.model.system(0)->solution[1]}));
  const std::string xml = log.text();
  std::string why;
  EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << why;
  const std::vector<std::string> texts = xmlMessageTexts(xml);
  // Exactly one success message, with 0 restarts: from its regular start point this system must
  // converge in the first run under every strategy.
  EXPECT_EQ(textsContaining(texts, "*** System solved ***").size(), 1u);
  EXPECT_EQ(textsContaining(texts, "*** System solved ***")[0], "*** System solved ***\n0 restarts");
  EXPECT_TRUE(textsContaining(texts, "no progress").empty());
}

// Each of the four strategies runs twice, once with difference quotients and once with the
// analytic Jacobian.
INSTANTIATE_TEST_SUITE_P(NewtonAllStrategies, NewtonStrategies,
                         testing::Values(StrategyCase{NEWTON_DAMPED, false}, StrategyCase{NEWTON_DAMPED, true},
                                         StrategyCase{NEWTON_DAMPED2, false}, StrategyCase{NEWTON_DAMPED2, true},
                                         StrategyCase{NEWTON_DAMPED_LS, false}, StrategyCase{NEWTON_DAMPED_LS, true},
                                         StrategyCase{NEWTON_PURE, false}, StrategyCase{NEWTON_PURE, true}),
                         [](const testing::TestParamInfo<StrategyCase>& info) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores; the strategy names, such as damped_ls, meet that, and
                           // the suffix separates the two Jacobian variants.
                           return std::string(NEWTONSTRATEGY_NAME[info.param.strategy]) +
                                  (info.param.analytic ? "Analytic" : "Differences");
                         });

// Starts on the root, so the residual is already within tolerance and the loop ends before a step
// is taken. The unknown is returned untouched, which allows the exact comparison with 0.8.
TEST(NewtonSolver, StartAtTheSolutionNeedsNoIteration) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_TORN_LINEAR);
  def.start = {0.8, 1.4};
  NewtonModel m(def, NEWTON_PURE);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.model.solve(0), 0);
  EXPECT_EQ(newtonOf(m.model)->numberOfIterations, 0);
  EXPECT_EQ(m.model.system(0)->solution[0], 0.8);
}

// The Jacobian of a linear system is constant, so one full Newton step reaches the root up to
// rounding. The methods other than Newton are included because a torn system gets a Newton record
// under them as well, which also makes newtonOf valid here.
TEST(NewtonSolver, TornLinearSystemTakesOneExactStep) {
  for (int nlsMethod : {NLS_HYBRID, NLS_KINSOL, NLS_NEWTON}) {
    TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_TORN_LINEAR)));
    ASSERT_TRUE(model.build());
    model.data()->simulationInfo.nlsMethod = nlsMethod;
    ASSERT_TRUE(model.allocate());
    EXPECT_EQ(model.solve(0), 0);
    EXPECT_NEAR(model.system(0)->solution[0], 0.8, 1e-14);
    EXPECT_NEAR(model.system(0)->solution[1], 1.4, 1e-14);
    EXPECT_EQ(newtonOf(model)->numberOfIterations, 1);
  }
}

TEST(NewtonSolver, TornSystemUsesUnitDifferenceSteps) {
  /* for x^2 - 4 a step of 1 gives the quotient 2x + 1: 3 at x = 1 */
  NewtonModel m(systemDef(TEST_NLS_TORN_SQUARE), NEWTON_PURE);
  ASSERT_TRUE(m.ok);
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS_JAC] = 1;
  EXPECT_EQ(m.model.solve(0), 0);
  const std::vector<std::string> texts = xmlMessageTexts(log.text());
  ASSERT_GE(texts.size(), 2u);
  // Only LOG_NLS_JAC is on, so the first two messages are the heading and the single row of the
  // first Jacobian: (f(2) - f(1)) / 1 = (0 + 3) / 1 = 3, where the true derivative would be 2. The
  // step 3 / 3 = 1 then lands on the root 2.
  EXPECT_EQ(texts[0], "jacobian matrix [1x1]");
  EXPECT_EQ(texts[1], "         3 ");
  /* the difference points are x + 1 */
  EXPECT_EQ(testNonlinearTrace[0].history[1], std::vector<double>{2.0});
  EXPECT_NEAR(m.model.system(0)->solution[0], 2.0, 1e-12);
}

// Undamped Newton converges for atan only from |x| below about 1.39, so the start at 3 separates
// the strategies: the damped ones must reach the root in their first run, the pure one only from
// its fourth start.
TEST(NewtonSolver, DampingRescuesTheArctan) {
  for (int strategy : {NEWTON_DAMPED, NEWTON_DAMPED2, NEWTON_DAMPED_LS, NEWTON_PURE}) {
    NewtonModel m(systemDef(TEST_NLS_ARCTAN), strategy);
    ASSERT_TRUE(m.ok);
    LogCapture log;
    setStreamPrintXML(1);
    useStream[LOG_NLS] = 1;
    useStream[LOG_NLS_V] = 1;
    EXPECT_EQ(m.model.solve(0), 0) << strategy;
    EXPECT_NEAR(m.model.system(0)->solution[0], 0.0, 1e-12) << strategy;
    const std::string xml = log.text();
    std::string why;
    EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << strategy << ": " << why;
    const std::vector<std::string> texts = xmlMessageTexts(xml);
    const std::vector<std::string> restarts = textsContaining(texts, "no progress");
    if (strategy == NEWTON_PURE) {
      /* the full step from 3 lands near -9.5 and diverges; so do the old
       * values and the shifted point; the nominal value 1 converges */
      EXPECT_EQ(restarts, (std::vector<std::string>{kNoProgress + "try old values.",
                                                    kNoProgress + "vary solution point by 1%.",
                                                    kNoProgress + "try nominal values as initial solution."}));
      EXPECT_EQ(textsContaining(texts, "*** System solved ***")[0], "*** System solved ***\n3 restarts");
    } else {
      EXPECT_TRUE(restarts.empty()) << strategy;
    }
    if (strategy == NEWTON_DAMPED) {
      EXPECT_FALSE(textsContaining(texts, "Start Damping: enorm_new : ").empty());
    }
    if (strategy == NEWTON_DAMPED2) {
      EXPECT_FALSE(textsContaining(texts, "StartDamping: ").empty());
      // The trial with k = 0 already shortens the step to 0.75 of the full one, whereas
      // NEWTON_DAMPED shortens by halving.
      EXPECT_FALSE(textsContaining(texts, "lambda = 7.500000e-01, k = 0").empty());
    }
  }
}

TEST(NewtonSolver, LineSearchMayTakeALongerStep) {
  NewtonModel m(systemDef(TEST_NLS_CUBIC), NEWTON_DAMPED_LS);
  ASSERT_TRUE(m.ok);
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS_V] = 1;
  // The result is not checked, since only the messages of the first search matter here.
  m.model.solve(0);
  const std::vector<std::string> texts = xmlMessageTexts(log.text());
  const std::vector<std::string> minima = textsContaining(texts, "lambda_minimum = ");
  ASSERT_FALSE(minima.empty());
  EXPECT_EQ(minima[0], "lambda_minimum = 1.250000e+00");
  /* from 1 the Newton step is 1/3; 1.25 of it gives 1 - 5/12 */
  const std::vector<std::string> vectors = textsContaining(texts, "x[0] = 5.8");
  ASSERT_FALSE(vectors.empty());
  EXPECT_EQ(vectors[0], "x[0] = 5.833333e-01 ");
}

TEST(NewtonSolver, AnalyticJacobianAfterALineSearchIsTakenAtTheIterate) {
  /* x^3 from 1 with damped_ls: both steps take lambda = 1.25, x_{k+1} =
   * x_k (1 - 1.25/3), as long as the Jacobian is 3 x_k^2 at the iterate and
   * not at the last trial point of the search */
  NewtonModel m(systemDef(TEST_NLS_CUBIC, true), NEWTON_DAMPED_LS);
  ASSERT_TRUE(m.ok);
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS_V] = 1;
  m.model.solve(0);
  const std::vector<std::string> texts = xmlMessageTexts(log.text());
  // Gives x1 = 0.583333 and x2 = 0.340278. The second value comes out only if the second Jacobian
  // belongs to x1 itself.
  const double x1 = 1.0 - 1.25 / 3.0;
  const double x2 = x1 * (1.0 - 1.25 / 3.0);
  char line[2][64];
  // Built with the solver's own number format, including the blank after the number, so iterates
  // are compared as printed, to six decimals.
  snprintf(line[0], sizeof(line[0]), "x[0] = %e ", x1);
  snprintf(line[1], sizeof(line[1]), "x[0] = %e ", x2);
  std::vector<std::string> iterates;
  // Picks the vector lines by their prefix and their trailing blank. The search at position 0 is a
  // prefix test, and since it comes first, back() is never called on an empty string.
  for (const std::string& t : texts)
    if (t.rfind("x[0] = ", 0) == 0 && t.back() == ' ') iterates.push_back(t);
  ASSERT_GE(iterates.size(), 2u);
  EXPECT_EQ(iterates[0], line[0]);
  EXPECT_EQ(iterates[1], line[1]);
}

// Each tolerance level makes four runs: from the given start, the old values, the shifted point
// and the nominal values. Three increases of the tolerance follow the first level, so there are 4
// * 4 = 16 runs with 15 messages between them.
TEST(NewtonSolver, UnsolvableSystemGivesUpAfterSixteenRuns) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_NO_SOLUTION);
  def.start = {0.75};
  def.old = {0.5};
  NewtonModel m(def, NEWTON_PURE);
  ASSERT_TRUE(m.ok);
  m.model.data()->simulationInfo.initial = 1;
  m.model.system(0)->solution[0] = 123.0; /* stays as it is on failure */
  // The start point is taken from here, so solution is free to hold the marker 123, which must
  // survive the failed solve.
  m.model.system(0)->solutionExtrapolated[0] = 0.75;
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS] = 1;
  useStream[LOG_NLS_V] = 1;
  EXPECT_EQ(m.model.solve(0), 1);
  EXPECT_EQ(m.model.system(0)->solution[0], 123.0);
  const std::string xml = log.text();
  std::string why;
  EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << why;
  const std::vector<std::string> texts = xmlMessageTexts(xml);
  EXPECT_EQ(textsContaining(texts, "######### Start Newton maxfev: 100 #########").size(), 16u);
  std::vector<std::string> expected;
  for (int t = 0; t < 4; ++t) {
    if (t > 0) {
      char buffer[120];
      // For t = 1, 2 and 3 this prints 1.000000e-11, 1.000000e-10 and 1.000000e-09: each level
      // accepts a residual ten times larger.
      snprintf(buffer, sizeof(buffer), "reduce the tolerance slightly to %e.", 1e-12 * pow(10.0, t));
      expected.push_back(kNoProgress + buffer);
    }
    expected.push_back(kNoProgress + "try old values.");
    expected.push_back(kNoProgress + "vary solution point by 1%.");
    expected.push_back(kNoProgress + "try nominal values as initial solution.");
  }
  EXPECT_EQ(textsContaining(texts, "no progress"), expected);
  // The number in this message is not the sum over all levels: it says 3 although 15 restarts were
  // logged.
  EXPECT_EQ(textsContaining(texts, "### No Solution! ###"),
            std::vector<std::string>{"### No Solution! ###\n after 3 restarts"});
  /* reported during initialization too */
  EXPECT_EQ(textsContaining(texts, "Error solving nonlinear system"),
            std::vector<std::string>{"Error solving nonlinear system 1 at time 0"});
  EXPECT_FALSE(textsContaining(texts, "Warning: maximal number of iteration reached but no root found").empty());
}

// The derivative of x^2 + 1 is zero at the start 0, so no step can be computed. That must count as
// a failed run that leads to the next start, and not end the whole solve at once.
TEST(NewtonSolver, SingularJacobianRestarts) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_NO_SOLUTION, true);
  def.start = {0.0};
  NewtonModel m(def, NEWTON_PURE);
  ASSERT_TRUE(m.ok);
  LogCapture log;
  useStream[LOG_NLS] = 1;
  EXPECT_EQ(m.model.solve(0), 1);
  const std::string text = log.text();
  EXPECT_NE(text.find("Jacobian Matrix singular!"), std::string::npos);
  EXPECT_NE(text.find("try old values."), std::string::npos);
}

TEST(NewtonSolver, DiscreteCallUpdatesRelationsAndLeavesContinuousOn) {
  TestNonlinearSetup setup = oneSystem(systemDef(TEST_NLS_CIRCLE));
  setup.nRelations = 2;
  TestNonlinearModel model(setup);
  ASSERT_TRUE(model.build());
  model.data()->simulationInfo.nlsMethod = NLS_NEWTON;
  ASSERT_TRUE(model.allocate());
  SIMULATION_INFO* si = &model.data()->simulationInfo;
  si->discreteCall = 1;
  // The previous relations are set to the opposite values, so that the copy made during the solve
  // shows in both entries.
  si->relations[0] = 1;
  si->relations[1] = 0;
  si->relationsPre[0] = 0;
  si->relationsPre[1] = 1;
  model.system(0)->solution[0] = 1.0; /* a discrete call starts from solution */
  model.system(0)->solution[1] = 1.0;
  // Would appear as the first evaluated point if the solve began from the extrapolated values.
  model.system(0)->solutionExtrapolated[0] = 50.0;
  EXPECT_EQ(model.solve(0), 0);
  EXPECT_EQ(testNonlinearTrace[0].history[0], (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(testNonlinearTrace[0].history[0].size(), 2u);
  EXPECT_EQ(si->relationsPre[0], 1);
  EXPECT_EQ(si->relationsPre[1], 0);
  EXPECT_EQ(si->solveContinuous, 1);
}

TEST(NewtonSolver, DampingCountsAndThreshold) {
  /* atan from 100: the Newton step is atan(100) * 10001, about 15610, and
   * every halving down to lambda = 1/64 still lands beyond |x| = 100; the
   * seventh, 1/128, reaches the threshold */
  TestNonlinearSystemDef def = systemDef(TEST_NLS_ARCTAN);
  def.start = {100.0};
  NewtonModel m(def, NEWTON_DAMPED);
  ASSERT_TRUE(m.ok);
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS_V] = 1;
  // Whether the solve succeeds is left open; only the damping messages are checked.
  m.model.solve(0);
  const std::string xml = log.text();
  std::string why;
  EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << why;
  const std::vector<std::string> texts = xmlMessageTexts(xml);
  EXPECT_FALSE(textsContaining(texts, "Warning: lambda reached a threshold.").empty());
}

TEST(NewtonSolver, SingularJacobianEndsTheRunBeforeAnyStep) {
  /* x^2 + 1 at 0 with its analytic Jacobian 2x: the first Jacobian is zero */
  TestNonlinearSystemDef def = systemDef(TEST_NLS_NO_SOLUTION, true);
  def.start = {0.0};
  def.old = {0.5};
  NewtonModel m(def, NEWTON_PURE);
  ASSERT_TRUE(m.ok);
  NEWTON_SOLVER_DATA* d = newtonOf(m.model);
  // newtonIteration is called directly here, so the start point and the evaluation counter, which
  // a solve would prepare, are set by hand.
  d->x[0] = 0.0;
  d->nfev = 0;
  {
    LogCapture log;
    useStream[LOG_NLS] = 1;
    newtonIteration(d, m.model.data(), 0, 1e-12);
    EXPECT_EQ(log.text(), logLine("LOG_NLS", "warning", "Jacobian Matrix singular!"));
  }
  EXPECT_EQ(d->info, -1);
  EXPECT_EQ(d->numberOfIterations, 0); /* no step was counted */
  EXPECT_EQ(d->nfev, 1);               /* F at the start point, and nothing after */
  EXPECT_EQ(d->x[0], 0.0);
  EXPECT_EQ(testNonlinearTrace[0].residualCalls, 1);

  /* in a solve, the next run starts at once from the old values */
  testNonlinearTrace[0] = TestNonlinearTrace();
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS] = 1;
  EXPECT_EQ(m.model.solve(0), 1);
  const std::vector<std::vector<double>>& h = testNonlinearTrace[0].history;
  ASSERT_GE(h.size(), 2u);
  EXPECT_EQ(h[0], std::vector<double>{0.0});
  EXPECT_EQ(h[1], std::vector<double>{0.5});
  const std::vector<std::string> texts = xmlMessageTexts(log.text());
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Jacobian Matrix singular!");
  EXPECT_EQ(texts[1], kNoProgress + "try old values.");
}

TEST(NewtonSolver, DiscreteCallEndsWithTheContinuousEvaluationAtTheSolution) {
  NewtonModel m(systemDef(TEST_NLS_CIRCLE), NEWTON_PURE);
  ASSERT_TRUE(m.ok);
  SIMULATION_INFO* si = &m.model.data()->simulationInfo;
  si->discreteCall = 1;
  // Starts at 0 so that the opening discrete evaluation can be told from the later continuous
  // ones, and the final 1 must come from the solve.
  si->solveContinuous = 0;
  EXPECT_EQ(m.model.solve(0), 0);
  const NONLINEAR_SYSTEM_DATA* s = m.model.system(0);
  const std::vector<double> solution(s->solution, s->solution + 2);
  EXPECT_NEAR(solution[0], sqrt(2.0), 1e-12);
  const std::vector<std::vector<double>>& h = testNonlinearTrace[0].history;
  const std::vector<int>& continuous = testNonlinearTrace[0].solveContinuousHistory;
  const size_t n = h.size();
  // One opening evaluation, at least one in the iteration and two at the end; the indexes below
  // rely on this.
  ASSERT_GE(n, 4u);
  /* a discrete evaluation at the start values opens the solve ... */
  EXPECT_EQ(h[0], (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(continuous[0], 0);
  /* ... the iteration is continuous ... */
  for (size_t i = 1; i + 2 < n; ++i) EXPECT_EQ(continuous[i], 1) << i;
  /* ... the converged point is evaluated discretely, then once more
   * continuously: that is where the model's variables are left */
  EXPECT_EQ(h[n - 2], solution);
  EXPECT_EQ(continuous[n - 2], 0);
  EXPECT_EQ(h[n - 1], solution);
  EXPECT_EQ(continuous[n - 1], 1);
  EXPECT_EQ(m.model.unknowns(0)[0], solution[0]);
  EXPECT_EQ(m.model.unknowns(0)[1], solution[1]);
  EXPECT_EQ(si->solveContinuous, 1);
}
