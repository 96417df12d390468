/*
 * Integrates small differential-algebraic problems with the DASKR routines and judges the results
 * against closed-form solutions or an IDA run of the same problem. The tests assemble a DaeProblem
 * with problem(), take output times from grid() and hand both to daskrRun, whose record of values,
 * steps, return codes and roots they then check. The root tests add a root function to the problem
 * before the run. The last test bypasses the runner and calls the solver directly, because it
 * needs the work arrays to rebuild the interpolant of the final step.
 */
#include "simulation/solver/ddaskr.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "daskr_runner.h"
#include "ida_oracle.h"
#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "util/error_stream.h"
#include "util/thread_data.h"

namespace {

// The start time is left out, since the runs take it as a separate argument: grid(0, 1, 500)
// begins at 0.002 and its entry 499 is t = 1.
std::vector<double> grid(double t0, double t1, int points) {
  std::vector<double> times;
  for (int i = 1; i <= points; ++i) times.push_back(t0 + (t1 - t0) * i / points);
  return times;
}

// Leaves the other members of DaeProblem at their defaults; tests with roots must fill in nrt and
// roots themselves.
DaeProblem problem(int n, void (*residual)(double, const double*, const double*, double*, void*)) {
  DaeProblem p;
  p.n = n;
  p.residual = residual;
  return p;
}

/* ------------------------------------------------------------ accuracy and order */

struct ToleranceRow {
  double tol;
  double decayError;
  double forcedError;
  double idaForcedError;
  long steps;
};

// Largest absolute error over both components and all output times. At t = 0 the formulas give 2
// and 3, the starting values the caller uses.
double forcedError(const std::vector<double>& times, const std::vector<std::vector<double>>& values) {
  double worst = 0.0;
  for (size_t i = 0; i < times.size(); ++i) {
    worst = fmax(worst, fabs(values[i][0] - (2.0 * exp(-times[i]) + sin(times[i]))));
    worst = fmax(worst, fabs(values[i][1] - (2.0 * exp(-times[i]) + cos(times[i]))));
  }
  return worst;
}

TEST(DdaskrAccuracy, GlobalErrorFallsWithTheTolerance) {
  std::vector<ToleranceRow> rows;
  DaeProblem forced = problem(2, dae_problems::forced);
  for (double tol : {1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9}) {
    DaskrOptions options;
    options.rtol = options.atol = tol;
    std::vector<double> times = grid(0.0, 5.0, 50);
    DaskrRun decay = daskrRun(problem(1, dae_problems::decay), {1.0}, {-1.0}, 0.0, times, options);
    ASSERT_TRUE(decay.ok) << decay.lastIdid;
    double decayError = 0.0;
    for (size_t i = 0; i < times.size(); ++i)
      decayError = fmax(decayError, fabs(decay.values[i][0] - exp(-times[i])));
    std::vector<double> longTimes = grid(0.0, 10.0, 100);
    DaskrRun ours = daskrRun(forced, {2.0, 3.0}, {-3.0, -2.0}, 0.0, longTimes, options);
    OracleRun ida = idaRun(forced, {2.0, 3.0}, {-3.0, -2.0}, 0.0, longTimes, tol, {tol});
    ASSERT_TRUE(ours.ok) << ours.lastIdid;
    ASSERT_TRUE(ida.ok);
    rows.push_back({tol, decayError, forcedError(longTimes, ours.values), forcedError(longTimes, ida.values),
                    ours.steps});
  }
  printf("    tol      x'=-x error   forced error   (IDA)        steps\n");
  for (const ToleranceRow& row : rows)
    printf("    %.0e   %.3e     %.3e      %.3e    %ld\n", row.tol, row.decayError, row.forcedError,
           row.idaForcedError, row.steps);
  for (size_t i = 0; i < rows.size(); ++i) {
    // The tolerance controls the error of a single step, not the accumulated one, hence the factor
    // of 20.
    EXPECT_LT(rows[i].decayError, 20.0 * rows[i].tol) << rows[i].tol;
    EXPECT_LT(rows[i].forcedError, 20.0 * rows[i].tol) << rows[i].tol;
    // The added tolerance keeps the bound usable when IDA's error happens to be very small.
    EXPECT_LT(rows[i].forcedError, 3.0 * rows[i].idaForcedError + rows[i].tol) << rows[i].tol;
    if (i >= 2) {
      /* two decades of tolerance buy at least one decade of error */
      EXPECT_LT(rows[i].decayError, 0.1 * rows[i - 2].decayError) << rows[i].tol;
      EXPECT_LT(rows[i].forcedError, 0.1 * rows[i - 2].forcedError) << rows[i].tol;
    }
    if (i >= 1) {
      EXPECT_GT(rows[i].steps, rows[i - 1].steps);
    }
  }
}

TEST(DdaskrAccuracy, TheOrderReachesFiveOnASmoothProblem) {
  /* the oscillator at a tight tolerance; IDA's order choice as the judge */
  DaskrOptions options;
  options.rtol = options.atol = 1e-9;
  std::vector<double> times = grid(0.0, 10.0, 10);
  DaeProblem osc = problem(2, dae_problems::harmonic);
  DaskrRun ours = daskrRun(osc, {0.0, 1.0}, {1.0, 0.0}, 0.0, times, options);
  ASSERT_TRUE(ours.ok) << ours.lastIdid;
  EXPECT_EQ(ours.maxOrderUsed, 5);
  OracleRun ida = idaRun(osc, {0.0, 1.0}, {1.0, 0.0}, 0.0, times, 1e-9, {1e-9});
  ASSERT_TRUE(ida.ok);
  // Integer arithmetic: with 101 IDA steps the limit is 303 / 2 = 151.
  EXPECT_LE(ours.steps, ida.steps * 3 / 2);
  EXPECT_NEAR(ours.values.back()[0], sin(10.0), 1e-6);
  /* with MAXORD 2 the order stays at 2 and the steps grow */
  options.maxOrder = 2;
  DaskrRun low = daskrRun(osc, {0.0, 1.0}, {1.0, 0.0}, 0.0, times, options);
  ASSERT_TRUE(low.ok) << low.lastIdid;
  EXPECT_EQ(low.maxOrderUsed, 2);
  EXPECT_GT(low.steps, 3 * ours.steps);
}

TEST(DdaskrAccuracy, TheModelsTwoTanksMatchTheAnalyticSolution) {
  DaskrOptions options;
  options.rtol = options.atol = 1e-6;
  std::vector<double> times = grid(0.0, 1.0, 500);
  DaskrRun run = daskrRun(problem(2, dae_problems::tanks), {200.0, 50.0}, {-50.0, 50.0}, 0.0, times, options);
  ASSERT_TRUE(run.ok) << run.lastIdid;
  double worst = 0.0, drift = 0.0;
  for (size_t i = 0; i < times.size(); ++i) {
    // At t = 0 this gives 200 with slope -1.5 * 100 / 3 = -50, matching the initial values passed
    // to the run.
    double exact = 500.0 / 3.0 + (100.0 / 3.0) * exp(-1.5 * times[i]);
    worst = fmax(worst, fabs(run.values[i][0] - exact));
    drift = fmax(drift, fabs(run.values[i][0] + run.values[i][1] - 250.0));
  }
  EXPECT_LE(worst, 1e-4);
  // The sum of the two states is a linear invariant, which the method keeps almost to rounding, so
  // the bound can be far below the integration tolerance.
  EXPECT_LE(drift, 1e-9);
  EXPECT_NEAR(run.values[499][0], 174.104338672, 1e-4);
  /* per output interval: zero or more 1s, then one 3 */
  int threes = 0;
  // 1 reports a step that has not reached the output time yet, 3 an output time that was stepped
  // past and interpolated back to.
  for (int idid : run.idids) {
    EXPECT_TRUE(idid == 1 || idid == 3) << idid;
    threes += idid == 3;
  }
  EXPECT_EQ(threes, 500);
  EXPECT_EQ(run.idids.back(), 3);
}

TEST(DdaskrAccuracy, RobertsonOverFortyBillionSecondsAgreesWithIda) {
  DaeProblem robertson = problem(3, dae_problems::robertson);
  std::vector<double> times;
  // Gives twelve times, 0.4 to 4e10; the limit of 4.1e10 leaves room for the rounding of the
  // repeated multiplication.
  for (double t = 0.4; t <= 4.1e10; t *= 10.0) times.push_back(t);
  std::vector<double> y0 = {1.0, 0.0, 0.0}, yp0 = {-0.04, 0.04, 0.0};
  // The reference runs at much tighter tolerances than the two compared runs, so its own error
  // hardly counts in the comparison.
  OracleRun reference = idaRun(robertson, y0, yp0, 0.0, times, 1e-10, {1e-14, 1e-20, 1e-12});
  ASSERT_TRUE(reference.ok);
  DaskrOptions options;
  /* the conservation row needs a y3 increment that 1 + y3 resolves */
  options.rtol = 1e-6;
  options.atolVector = {1e-8, 1e-14, 1e-6};
  DaskrRun ours = daskrRun(robertson, y0, yp0, 0.0, times, options);
  OracleRun ida = idaRun(robertson, y0, yp0, 0.0, times, 1e-6, options.atolVector);
  ASSERT_TRUE(ours.ok) << ours.lastIdid;
  ASSERT_TRUE(ida.ok);
  double ourWorst = 0.0, idaWorst = 0.0;
  for (size_t i = 0; i < times.size(); ++i)
    for (int j = 0; j < 3; ++j) {
      // This is the error weight divided by rtol. The second term is a floor for small components:
      // 0.01 for the first, 1e-8 for the second and 1 for the third.
      double scale = fabs(reference.values[i][j]) + options.atolVector[j] / 1e-6;
      ourWorst = fmax(ourWorst, fabs(ours.values[i][j] - reference.values[i][j]) / scale);
      idaWorst = fmax(idaWorst, fabs(ida.values[i][j] - reference.values[i][j]) / scale);
    }
  printf("    Robertson: ours %ld steps, %ld residuals, rel. error %.2e; IDA %ld steps, %ld residuals, %.2e\n",
         ours.steps, ours.residualCalls, ourWorst, ida.steps, ida.residualCalls, idaWorst);
  EXPECT_LT(ourWorst, 1e-3);
  EXPECT_LT(ourWorst, 10.0 * idaWorst + 1e-5);
  EXPECT_NEAR(ours.values[2][0], 0.71583, 5e-5); /* t = 40 */
  EXPECT_LT(ours.steps, 3 * ida.steps);
}

/* ------------------------------------------------------------ roots */

void decayRoots(double, const double* y, const double*, double* g, void*) {
  g[0] = y[0] - 0.5;  /* crosses at ln 2, decreasing */
  g[1] = y[0] + 1.0;  /* never */
}

void tankRoots(double, const double* y, const double*, double* g, void*) { g[0] = y[0] - 180.0; }

TEST(DdaskrRoots, FindsTheCrossingWithItsDirection) {
  DaeProblem p = problem(1, dae_problems::decay);
  p.nrt = 2;
  p.roots = decayRoots;
  DaskrOptions options;
  options.rtol = options.atol = 1e-10;
  // The outputs are 0.5, 1, 1.5 and 2, so the root at 0.693 falls between two of them and must be
  // reported on its own.
  DaskrRun run = daskrRun(p, {1.0}, {-1.0}, 0.0, grid(0.0, 2.0, 4), options);
  ASSERT_TRUE(run.ok) << run.lastIdid;
  ASSERT_EQ(run.rootTimes.size(), 1u);
  EXPECT_NEAR(run.rootTimes[0], log(2.0), 1e-8);
  // A sign of -1 means the function was falling through zero; 0 marks a function that has no root
  // here.
  EXPECT_EQ(run.rootSigns[0][0], -1);
  EXPECT_EQ(run.rootSigns[0][1], 0);
  /* the run goes on to the end after the root */
  EXPECT_EQ(run.times.size(), 4u);
  EXPECT_NEAR(run.values[3][0], exp(-2.0), 1e-8);
}

TEST(DdaskrRoots, TheTankCrossingAgreesWithTheAnalyticTime) {
  DaeProblem p = problem(2, dae_problems::tanks);
  p.nrt = 1;
  p.roots = tankRoots;
  DaskrOptions options;
  options.rtol = options.atol = 1e-6;
  options.stopAtRoot = true;
  DaskrRun run = daskrRun(p, {200.0, 50.0}, {-50.0, 50.0}, 0.0, grid(0.0, 1.0, 500), options);
  ASSERT_EQ(run.rootTimes.size(), 1u);
  // Solves 500/3 + (100/3) exp(-1.5 t) = 180: the exponential must be 0.4, which gives t = 0.6109.
  double exact = -log((180.0 - 500.0 / 3.0) / (100.0 / 3.0)) / 1.5;
  EXPECT_NEAR(run.rootTimes[0], exact, 1e-5);
  EXPECT_EQ(run.rootSigns[0][0], -1);
}

/* The root is located on the solver's own interpolant to within its
 * tolerance: the function has crossed at T and not yet at T minus
 * 100 uround (|TN| + |H|). */
void rawDecay(double*, double* y, double* yp, double*, double* delta, int*, double*, int*) { delta[0] = -y[0] - yp[0]; }
void rawHalf(int*, double*, double* y, double*, int*, double* rval, double*, int*) { rval[0] = y[0] - 0.5; }

TEST(DdaskrRoots, TheRootIsBracketedWithinTheTolerance) {
  int neq = 1, nrt = 1, idid = 0, lrw = daskrDenseLrw(1, 5, 1), liw = 41;
  std::vector<double> rwork(lrw, 0.0), y = {1.0}, yp = {-1.0}, rtol = {1e-6}, atol = {1e-6};
  std::vector<int> iwork(liw, 0), info(20, 0), jroot(1, 0);
  double t = 0.0, tout = 2.0;
  // Each call continues from the t, y and work arrays the previous one left, so none of them may
  // be reset in between. A code other than 1, an error included, ends the loop.
  do {
    _daskr_ddaskr_(rawDecay, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                   rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, rawHalf, &nrt,
                   jroot.data());
  } while (idid == 1);
  ASSERT_EQ(idid, 5);
  EXPECT_EQ(jroot[0], -1);
  EXPECT_NEAR(t, log(2.0), 1e-5);
  // RWORK(4) is the time the integration has reached, which may lie beyond the root, and RWORK(7)
  // the size of the last step.
  double tn = rwork[3], h = rwork[6];
  double tolerance = 100.0 * 2.220446049250313e-16 * (fabs(tn) + fabs(h));
  /* the history of the last step: phi after DELTA, E and WT; psi at RWORK(39) */
  int kold = iwork[7];
  double before = t - tolerance, ybefore = 0.0, ypbefore = 0.0;
  // Evaluates the interpolant just before the root. Index 63 fits neq = 1 only, where DELTA, E and
  // WT take one element each.
  _daskr_ddatrp_(&tn, &before, &ybefore, &ypbefore, &neq, &kold, &rwork[63], &rwork[38]);
  EXPECT_LE(y[0] - 0.5, 0.0);
  EXPECT_GT(ybefore - 0.5, 0.0);
  EXPECT_NEAR(ypbefore, -0.5, 1e-3);
}

}  // namespace
