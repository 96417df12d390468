/*
 * Checks the KINSOL-based solver through complete solves, through its residual function and
 * through the helper that owns the KINSOL objects. KinsolModel selects the method before
 * allocation, so that the system gets a KINSOL record; each test checks ok before using it. Two
 * parameterised suites cover systems that must be solved and systems that must be reported as
 * unsolved. The remaining tests look at start values, statistics, messages and runtime errors,
 * comparing the captured log with testNonlinearTrace, the model's own record of its residual
 * calls.
 */
#include "simulation/solver/nonlinear_solver_kinsol.h"

#include <gtest/gtest.h>
#include <float.h>
#include <math.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_nonlinear_systems.h"
#include "simulation/solver/kinsol_helper.h"
#include "simulation/solver/nonlinear_system.h"
#include "util/error_stream.h"

namespace {

// The only failure line when LOG_NLS is off. With the stream on, a detailed result line takes its
// place.
const char* const kFailedQuiet = "kinsol failed. Use [-lv LOG_NLS] for more output.";

/* A model with one system solved by KINSOL. */
struct KinsolModel {
  // Without a residual argument the system keeps the function of its test kind. A failed build or
  // allocation leaves ok false, and the solver record must then not be touched.
  explicit KinsolModel(TestNonlinearSystemDef def, void (*residual)(DATA*, const double*, double*, const int*) = nullptr)
      : model(oneSystem(def)) {
    ok = model.build();
    if (!ok) return;
    // Has to be set between build() and allocate(), because allocation creates the record for the
    // method chosen here.
    model.data()->simulationInfo.nlsMethod = NLS_KINSOL;
    /* the torn kinds are plain systems here */
    model.system(0)->method = 0;
    if (residual) model.system(0)->residualFunc = residual;
    ok = model.allocate();
  }
  // Gives all unknowns the same bounds. It is called after allocation, so the solver has to take
  // the bounds from the system when it solves.
  void bound(double min, double max) {
    for (long i = 0; i < model.system(0)->size; ++i) {
      model.system(0)->min[i] = min;
      model.system(0)->max[i] = max;
    }
  }
  KINSOL_SOLVER_DATA* record() { return (KINSOL_SOLVER_DATA*)model.system(0)->solverData; }
  TestNonlinearModel model;
  bool ok = false;
};

// Evaluates the test system directly, without the solver, as an independent check of a solution.
// The buffer holds four residuals, just enough for the tridiagonal system; a larger kind would
// need a larger one.
double residualNorm(TestNonlinearKind kind, const double* x) {
  double res[4];
  testNonlinearResidual(kind, x, res);
  double sum = 0.0;
  for (long i = 0; i < testNonlinearSize(kind); ++i) sum += res[i] * res[i];
  return sqrt(sum);
}

// Any product with NaN is NaN, so no iterate can pass a residual test. It writes only res[0] and
// thus suits a system of one unknown.
void nanResidual(DATA*, const double* x, double* res, const int*) { res[0] = x[0] * NAN; }

std::vector<std::string> xmlTextsOf(const std::string& log) { return xmlMessageTexts(log); }

// Compares whole messages, so a longer line that merely includes the text does not count.
bool hasText(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& t : texts)
    if (t == text) return true;
  return false;
}

}  // namespace

TEST(KinsolSolver, RecordHoldsTheToleranceAndTheSystem) {
  KinsolModel m(systemDef(TEST_NLS_CIRCLE));
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.model.system(0)->allocatedMethod, NLS_KINSOL);
  KINSOL_SOLVER_DATA* d = m.record();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->fnormtol, 1e-12);
  EXPECT_EQ(d->scsteptol, 1e-12);
  EXPECT_EQ(d->data, m.model.data());
  EXPECT_EQ(d->system, m.model.system(0));
  ASSERT_NE(d->res, nullptr);
  EXPECT_EQ(d->res[0], 0.0);
  EXPECT_EQ(d->res[1], 0.0);
  // The function clears solverData itself, so d must not be used from here on.
  EXPECT_EQ(nls_kinsol_free(m.model.system(0)), 0);
  EXPECT_EQ(m.model.system(0)->solverData, nullptr);
  EXPECT_EQ(nls_kinsol_free(m.model.system(0)), 0); /* a second free does nothing */
}

// Builds the model by hand because the log has to be captured between build() and allocate(),
// which the KinsolModel constructor runs in one go.
TEST(KinsolSolver, AllocationOpensAndClosesItsLevel) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
  ASSERT_TRUE(model.build());
  model.data()->simulationInfo.nlsMethod = NLS_KINSOL;
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS] = 1;
  ASSERT_TRUE(model.allocate());
  const std::string xml = log.take();
  EXPECT_TRUE(xmlMessagesBalanced(xml));
  EXPECT_EQ(xmlTextsOf(xml), std::vector<std::string>{"allocate memory for 1"});
}

/* Two unknowns become six, in the order x0, x1, s1_0, s2_0, s1_1, s2_1; with
 * unbounded variables the slack equations are still there. */
TEST(KinsolSolver, ResidualLaysOutTheSlackEquations) {
  // With limits of DBL_MAX the sums stay finite: 7.0 - 1.5 is lost in rounding and f[2] is simply
  // -DBL_MAX.
  struct Bounds {
    double min0, max0, min1, max1;
  } cases[] = {{-1.0, 3.0, 0.5, 2.0}, {-DBL_MAX, DBL_MAX, -DBL_MAX, DBL_MAX}};
  for (const Bounds& b : cases) {
    KinsolModel m(systemDef(TEST_NLS_CIRCLE));
    ASSERT_TRUE(m.ok);
    NONLINEAR_SYSTEM_DATA* s = m.model.system(0);
    s->min[0] = b.min0;
    s->max[0] = b.max0;
    s->min[1] = b.min1;
    s->max[1] = b.max1;
    CRV_KINSOL k;
    // The helper record owns the vectors made in slots 0 and 1, so the single crvKinsolFree at the
    // end of the loop releases them as well.
    ASSERT_EQ(crvKinsolCreate(&k), 0);
    N_Vector z = crvKinsolNewVector(&k, 0, 6);
    N_Vector F = crvKinsolNewVector(&k, 1, 6);
    ASSERT_TRUE(z && F);
    const double zz[6] = {1.5, 0.25, 7.0, -3.0, 11.0, -13.0};
    for (int i = 0; i < 6; ++i) N_VGetArrayPointer(z)[i] = zz[i];
    EXPECT_EQ(nls_kinsol_residuals(z, F, m.record()), 0);
    const double* f = N_VGetArrayPointer(F);
    // Exact comparison works because 1.5 and 0.25 and their squares are represented exactly in
    // binary.
    EXPECT_EQ(f[0], 1.5 * 1.5 + 0.25 * 0.25 - 4.0);
    EXPECT_EQ(f[1], 1.5 - 0.25);
    // The equation is zero when s1 = x - min, and the next one when s2 = x - max, so x lies within
    // its bounds exactly when s1 >= 0 and s2 <= 0. In the first case f[2] = 7 - 1.5 - 1 = 4.5 and
    // f[3] = -3 - 1.5 + 3 = -1.5.
    EXPECT_EQ(f[2], 7.0 - 1.5 + b.min0);
    EXPECT_EQ(f[3], -3.0 - 1.5 + b.max0);
    EXPECT_EQ(f[4], 11.0 - 0.25 + b.min1);
    EXPECT_EQ(f[5], -13.0 - 0.25 + b.max1);
    /* the model saw x alone, with no flag */
    EXPECT_EQ(testNonlinearTrace[0].lastX, (std::vector<double>{1.5, 0.25}));
    EXPECT_EQ(testNonlinearTrace[0].lastFlag, -1);
    crvKinsolFree(&k);
  }
}

struct RegularCase {
  TestNonlinearKind kind;
  bool bounded; /* bounds that hold the solution inside */
  std::vector<double> solution;
  // Allowed distance per unknown. The cubic needs 1e-4, because there the residual x^3 is already
  // 1e-12, the value of fnormtol.
  double tolerance;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RegularCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const RegularCase& c, std::ostream* os) { *os << c.kind << (c.bounded ? " bounded" : ""); }

class KinsolRegular : public ::testing::TestWithParam<RegularCase> {};

TEST_P(KinsolRegular, SolvesTheSystem) {
  const RegularCase& c = GetParam();
  KinsolModel m(systemDef(c.kind));
  ASSERT_TRUE(m.ok);
  // The interval must contain the start as well as the solution, since KINSOL refuses a start
  // outside the bounds.
  if (c.bounded) m.bound(-0.5, 2.5);
  LogCapture log;
  EXPECT_EQ(m.model.solve(0), 0); /* 0: solved */
  EXPECT_EQ(m.model.system(0)->solved, 1);
  const double* x = m.model.system(0)->solution;
  for (size_t i = 0; i < c.solution.size(); ++i) EXPECT_NEAR(x[i], c.solution[i], c.tolerance) << i;
  // Complements the distance check: the point must also satisfy the equations, whatever tolerance
  // the case allows.
  EXPECT_LT(residualNorm(c.kind, x), 1e-10);
  EXPECT_FALSE(contains(log.text(), "kinsol failed"));
}

INSTANTIATE_TEST_SUITE_P(
    TestSystems, KinsolRegular,
    ::testing::Values(RegularCase{TEST_NLS_CIRCLE, false, {sqrt(2.0), sqrt(2.0)}, 1e-12},
                      RegularCase{TEST_NLS_CIRCLE, true, {sqrt(2.0), sqrt(2.0)}, 1e-12},
                      RegularCase{TEST_NLS_TRIDIAGONAL, false, {1.0, 1.0, 1.0, 1.0}, 1e-12},
                      RegularCase{TEST_NLS_TRIDIAGONAL, true, {1.0, 1.0, 1.0, 1.0}, 1e-12},
                      RegularCase{TEST_NLS_TORN_LINEAR, false, {0.8, 1.4}, 1e-12},
                      RegularCase{TEST_NLS_TORN_SQUARE, true, {2.0}, 1e-12},
                      /* x^3 = 0: Newton converges linearly; the residual test stops it near 1e-4 */
                      RegularCase{TEST_NLS_CUBIC, false, {0.0}, 1e-4}));

TEST(KinsolSolver, StartsFromTheExtrapolatedValues) {
  KinsolModel m(systemDef(TEST_NLS_CIRCLE));
  ASSERT_TRUE(m.ok);
  NONLINEAR_SYSTEM_DATA* s = m.model.system(0);
  // Values far from the extrapolated ones, so that a start from either vector would be obvious in
  // history[0]. The extrapolated values must be used even though discreteCall is set.
  s->solution[0] = s->solution[1] = -50.0;
  s->solutionOld[0] = s->solutionOld[1] = -60.0;
  s->solutionExtrapolated[0] = 1.25;
  s->solutionExtrapolated[1] = 0.75;
  m.model.data()->simulationInfo.discreteCall = 1;
  LogCapture log;
  EXPECT_EQ(m.model.solve(0), 0);
  ASSERT_FALSE(testNonlinearTrace[0].history.empty());
  EXPECT_EQ(testNonlinearTrace[0].history[0], (std::vector<double>{1.25, 0.75}));
  EXPECT_NEAR(s->solution[0], sqrt(2.0), 1e-12);
}

TEST(KinsolSolver, SolutionLinesAndStatisticsOnLogNls) {
  KinsolModel m(systemDef(TEST_NLS_CIRCLE));
  ASSERT_TRUE(m.ok);
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS] = 1;
  EXPECT_EQ(m.model.solve(0), 0);
  const std::string xml = log.take();
  std::string why;
  EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << why;
  const std::vector<std::string> texts = xmlTextsOf(xml);
  // Three solution lines followed by four lines of statistics.
  ASSERT_EQ(texts.size(), 7u) << xml;
  EXPECT_EQ(texts[0], "solution for NLS 1 at t=0");
  EXPECT_EQ(texts[1], "[1] sys0.x0 = 1.41421");
  EXPECT_EQ(texts[2], "[2] sys0.x1 = 1.41421");
  /* the counts against the model's own count of residual calls */
  const int calls = testNonlinearTrace[0].residualCalls;
  long iterations = -1, evaluations = -1, jacobians = -1, jacobianEvaluations = -1;
  ASSERT_EQ(sscanf(texts[3].c_str(), "KINGetNumNonlinSolvIters = %5ld", &iterations), 1) << texts[3];
  ASSERT_EQ(sscanf(texts[4].c_str(), "KINGetNumFuncEvals       = %5ld", &evaluations), 1) << texts[4];
  ASSERT_EQ(sscanf(texts[5].c_str(), "KINDlsGetNumJacEvals     = %5ld", &jacobians), 1) << texts[5];
  ASSERT_EQ(sscanf(texts[6].c_str(), "KINDlsGetNumFuncEvals    = %5ld", &jacobianEvaluations), 1) << texts[6];
  // sscanf skips blanks and would accept any padding, so the line is printed again to check the
  // exact width.
  char padded[64];
  snprintf(padded, sizeof(padded), "KINGetNumNonlinSolvIters = %5ld", iterations);
  EXPECT_EQ(texts[3], padded);
  EXPECT_GE(iterations, 3);
  EXPECT_LE(iterations, 10);
  /* a fresh Jacobian at every iteration, each by 6 differences */
  EXPECT_EQ(jacobians, iterations);
  // Differences are taken over all six KINSOL variables, the two unknowns and their four slacks.
  // Five iterations, for example, would mean 5 Jacobians and 30 extra evaluations.
  EXPECT_EQ(jacobianEvaluations, 6 * jacobians);
  // KINSOL counts its own evaluations and those for the Jacobian separately; only their sum
  // matches the calls the model received.
  EXPECT_EQ(evaluations + jacobianEvaluations, calls);
}

/* Systems with no solution the solver may report: each one unsolved, with
 * the last iterate in solution and the method's messages. */
struct UnsolvedCase {
  // Used only to name the case in test output.
  const char* what;
  TestNonlinearKind kind;
  // An empty list leaves the start to the test system.
  std::vector<double> start;
  // Applied to every unknown; -DBL_MAX and DBL_MAX mean unbounded.
  double min, max;
  bool nanResidual;
  const char* logNlsMessage; /* the result line with LOG_NLS on */
};

void PrintTo(const UnsolvedCase& c, std::ostream* os) { *os << c.what; }

class KinsolUnsolved : public ::testing::TestWithParam<UnsolvedCase> {};

TEST_P(KinsolUnsolved, ReportsUnsolved) {
  const UnsolvedCase& c = GetParam();
  // Each case runs with the stream off and on, because the two settings must produce different
  // failure messages, never both.
  for (bool logNls : {false, true}) {
    TestNonlinearSystemDef def = systemDef(c.kind);
    def.start = c.start;
    KinsolModel m(def, c.nanResidual ? nanResidual : nullptr);
    ASSERT_TRUE(m.ok);
    m.bound(c.min, c.max);
    LogCapture log;
    setStreamPrintXML(1);
    useStream[LOG_NLS] = logNls;
    EXPECT_EQ(m.model.solve(0), 1) << logNls; /* 1: not solved */
    EXPECT_EQ(m.model.system(0)->solved, 0);
    const std::string xml = log.take();
    std::string why;
    EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << why;
    const std::vector<std::string> texts = xmlTextsOf(xml);
    if (logNls) {
      EXPECT_TRUE(hasText(texts, c.logNlsMessage)) << xml;
      EXPECT_FALSE(hasText(texts, kFailedQuiet));
      // The last iterate is printed as the solution even though the system counts as unsolved.
      EXPECT_TRUE(hasText(texts, "solution for NLS 1 at t=0"));
    } else {
      EXPECT_EQ(countOccurrences(xml, kFailedQuiet), 1) << xml;
      EXPECT_FALSE(contains(xml, "kinsol failed for"));
    }
  }
}

// Two of the codes, 1 and 2, are positive, which KINSOL does not use for errors. The solver must
// still report these cases as unsolved.
INSTANTIATE_TEST_SUITE_P(
    BadInput, KinsolUnsolved,
    ::testing::Values(
        UnsolvedCase{"x^2 + 1 = 0", TEST_NLS_NO_SOLUTION, {}, -DBL_MAX, DBL_MAX, false,
                     "kinsol failed. The maximum number of nonlinear iterations has been reached."},
        /* the Jacobian of the circle is singular at the origin */
        UnsolvedCase{"singular at the start", TEST_NLS_CIRCLE, {0.0, 0.0}, -DBL_MAX, DBL_MAX, false,
                     "kinsol failed [error_code=-11]"},
        /* KINSOL's own test passes a NaN start as "initial guess good" (1) */
        UnsolvedCase{"NaN residual", TEST_NLS_NO_SOLUTION, {}, -DBL_MAX, DBL_MAX, true,
                     "kinsol failed [error_code=1]"},
        /* the circle's solutions lie outside [0, 1]^2: KINSOL stalls at the
         * bound with a large residual */
        UnsolvedCase{"bounds exclude every solution", TEST_NLS_CIRCLE, {0.5, 0.5}, 0.0, 1.0, false,
                     "kinsol failed [error_code=2]"},
        /* plain Newton (no line search) overshoots atan from 3, as the
         * undamped Newton method does, until the difference quotients of
         * the flat arctangent vanish */
        UnsolvedCase{"atan from 3", TEST_NLS_ARCTAN, {}, -DBL_MAX, DBL_MAX, false,
                     "kinsol failed [error_code=-11]"},
        /* KINSOL refuses a start outside the bounds */
        UnsolvedCase{"start outside the bounds", TEST_NLS_CIRCLE, {3.0, 3.0}, 0.0, 1.0, false,
                     "kinsol failed [error_code=-2]"}));

TEST(KinsolSolver, StalledAtTheBoundLeavesTheLastIterate) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE);
  def.start = {0.5, 0.5};
  KinsolModel m(def);
  ASSERT_TRUE(m.ok);
  m.bound(0.0, 1.0);
  LogCapture log;
  EXPECT_EQ(m.model.solve(0), 1);
  /* x0 = x1 and both at the upper bound, the feasible point nearest the circle */
  const double* x = m.model.system(0)->solution;
  EXPECT_NEAR(x[0], 1.0, 1e-6);
  EXPECT_NEAR(x[1], 1.0, 1e-6);
  // At (1, 1) the circle residual is 1 + 1 - 4 = -2 and the other is 0, so the norm is about 2,
  // far from solved.
  EXPECT_GT(residualNorm(TEST_NLS_CIRCLE, x), 1.0);
}

// The start (3, 3) lies outside [0, 1], so KINSOL rejects it before iterating. Its message must
// come first in the log, as a title with the system number followed by the origin and the text.
TEST(KinsolSolver, HandlerReportsKinsolsOwnErrorOnLogNls) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE);
  def.start = {3.0, 3.0};
  KinsolModel m(def);
  ASSERT_TRUE(m.ok);
  m.bound(0.0, 1.0);
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS] = 1;
  EXPECT_EQ(m.model.solve(0), 1);
  const std::vector<std::string> texts = xmlTextsOf(log.take());
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "kinsol failed for 1");
  EXPECT_EQ(texts[1], "[module] KINSOL | [function] KINSolInit | [error_code] -2");
  EXPECT_EQ(texts[2], "Initial guess does NOT meet constraints.");
}

/* A runtime error of the model inside KINSOL reaches the caller's catch point
 * after KINSOL is freed (LeakSanitizer checks the freeing in the sanitizer
 * build), with the caller's jump targets and stage intact. */
TEST(KinsolSolver, RuntimeErrorInTheResidualIsRaisedAfterKinsolReturns) {
  // Covers an error in the very first residual call and one after KINSOL has already received some
  // results.
  for (int fromCall : {0, 3}) {
    TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE);
    def.throwFromCall = fromCall;
    // Practically without end, so every later call would throw too. A further evaluation after the
    // first error would raise residualThrows above 1.
    def.throwToCall = 1000000;
    KinsolModel m(def);
    ASSERT_TRUE(m.ok);
    THREAD_DATA* td = m.model.threadData();
    // Saved before the solve, because the solver has to redirect errors to itself while KINSOL is
    // running and must put these values back before it raises the error again.
    crv_jmp_buf* const savedGlobal = td->globalJumpBuffer;
    crv_jmp_buf* const savedSimulation = td->simulationJumpBuffer;
    const int savedStage = td->currentErrorStage;
    LogCapture log;
    setStreamPrintXML(1);
    useStream[LOG_NLS] = 1;
    std::string message;
    EXPECT_EQ(m.model.solve(0, &message), -1) << fromCall; /* -1: it threw */
    char expected[80];
    snprintf(expected, sizeof(expected), "test system 0: assertion at call %d", fromCall);
    EXPECT_EQ(message, expected);
    /* raised once: the model's call and no more */
    EXPECT_EQ(testNonlinearTrace[0].residualThrows, 1);
    // Calls are counted from 0, so an error at call 3 means four calls in total.
    EXPECT_EQ(testNonlinearTrace[0].residualCalls, fromCall + 1);
    EXPECT_EQ(m.model.system(0)->solved, 0);
    EXPECT_EQ(td->globalJumpBuffer, savedGlobal);
    EXPECT_EQ(td->simulationJumpBuffer, savedSimulation);
    EXPECT_EQ(td->currentErrorStage, savedStage);
    std::string why;
    EXPECT_TRUE(xmlMessagesBalanced(log.take(), &why)) << why;
  }
}

TEST(KinsolSolver, HelperFreesWhatItMadeOnAnyRecord) {
  CRV_KINSOL k;
  ASSERT_EQ(crvKinsolCreate(&k), 0);
  N_Vector v = crvKinsolNewVector(&k, 0, 5);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(N_VGetLength(v), 5);
  EXPECT_EQ(N_VGetArrayPointer(v)[4], 0.0);
  // Valid slots end at CRV_KINSOL_VECTORS - 1; the next index must be refused with a null pointer.
  EXPECT_EQ(crvKinsolNewVector(&k, CRV_KINSOL_VECTORS, 5), nullptr);
  EXPECT_EQ(crvKinsolAddDense(&k, 0, v, 5), 0);
  EXPECT_EQ(crvKinsolAddKrylov(&k, 1, CRV_KRYLOV_SPGMR, v, 6), 0);
  EXPECT_EQ(crvKinsolAddKrylov(&k, 2, CRV_KRYLOV_SPBCGS, v, 5), 0);
  EXPECT_EQ(crvKinsolAddKrylov(&k, 3, CRV_KRYLOV_SPTFQMR, v, 5), 0);
  // Only the dense solver needs a matrix. The Krylov solvers work without one, so their slots stay
  // empty.
  EXPECT_NE(k.matrices[0], nullptr);
  EXPECT_EQ(k.matrices[1], nullptr);
  // Adding solvers does not select one; -1 says that none is attached to KINSOL yet.
  EXPECT_EQ(k.attached, -1);
  crvKinsolFree(&k);
  EXPECT_EQ(k.memory, nullptr);
  EXPECT_EQ(k.context, nullptr);
  EXPECT_EQ(k.vectors[0], nullptr);
  crvKinsolFree(&k); /* twice is harmless */
}
