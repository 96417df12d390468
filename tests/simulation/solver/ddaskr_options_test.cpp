/*
 * Exercises the solver's optional paths on problems with known solutions: dense and banded
 * matrices, Krylov iteration, computed initial values, a stop time and constraints. runHeat
 * integrates one heat problem under the chosen matrix options and compares it with the exact
 * solution, and the tests then compare such runs and their counters with each other. The user
 * matrix callbacks report into one global probe, which is reset before a run and copied before the
 * next. The later tests call the driver directly, mostly on a small system with one algebraic
 * equation, and set the switches in info and iwork by hand.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "kit/log_capture.h"
#include "simulation/solver/ddaskr.h"

namespace {

/* The heat equation on 20 inner points with zero ends: tridiagonal. */
const int kHeat = 20;
const double kDx = 1.0 / (kHeat + 1);

// Each point depends on itself and its two neighbours, so one band on either side of the diagonal
// is enough. Points beyond the ends count as zero, which keeps the reads inside the array.
void resHeat(double*, double* y, double* yp, double*, double* delta, int*, double*, int*) {
  for (int i = 0; i < kHeat; ++i) {
    double left = i > 0 ? y[i - 1] : 0.0, right = i < kHeat - 1 ? y[i + 1] : 0.0;
    delta[i] = (left - 2.0 * y[i] + right) / (kDx * kDx) - yp[i];
  }
}

struct JacobianProbe {
  int calls = 0;
  // Stays true while each matrix arrives cleared, which lets a callback write just its nonzero
  // elements.
  bool zeroed = true;
  double worstDelta = 0.0;
  double worstWeight = 0.0;
  double h = 0.0;
};
// A global because the runs pass null for the user arrays, so the callbacks have no other way to
// hand results back.
JacobianProbe probe;

// Looks at what the driver passes to a matrix callback before the callback fills the matrix. size
// is the number of stored elements, 400 for the dense form and 80 for the banded one, while the
// residual and the weights have kHeat entries.
void checkArguments(double* t, double* y, double* yp, double* delta, double* pd, int size, double* h, double* wt) {
  ++probe.calls;
  for (int i = 0; i < size; ++i) probe.zeroed = probe.zeroed && pd[i] == 0.0;
  double r[kHeat];
  int ires = 0;
  double cj = 0.0;
  // The residual is computed again from the same t, y and yp. The delta handed in must match it to
  // the last bit, since a callback may use it as the base of its own differences.
  resHeat(t, y, yp, &cj, r, &ires, nullptr, nullptr);
  for (int i = 0; i < kHeat; ++i) {
    probe.worstDelta = fmax(probe.worstDelta, fabs(r[i] - delta[i]));
    /* reciprocal weights of rtol |y| + atol, y of the step's start */
    probe.worstWeight = fmax(probe.worstWeight, fabs(wt[i] * (1e-6 * fabs(y[i]) + 1e-6) - 1.0));
  }
  probe.h = *h;
}

void jacHeatDense(double* t, double* y, double* yp, double* delta, double* pd, double* cj, double* h, double* wt,
                  double*, int*) {
  // Has to run before the first element is written, or the check for a cleared matrix would see
  // this callback's own values.
  checkArguments(t, y, yp, delta, pd, kHeat * kHeat, h, wt);
  for (int i = 0; i < kHeat; ++i) {
    // Stored by columns: row i of column j is at i + j * kHeat. As kDx is 1/21, the neighbours get
    // 441 and the diagonal -882 - cj, where -cj comes from the -yp term.
    pd[i + i * kHeat] = -2.0 / (kDx * kDx) - *cj;
    if (i > 0) pd[i + (i - 1) * kHeat] = 1.0 / (kDx * kDx);
    if (i < kHeat - 1) pd[i + (i + 1) * kHeat] = 1.0 / (kDx * kDx);
  }
}

/* band storage: (i, j) at pd(i - j + ml + mu + 1, j), leading dimension 2 ml + mu + 1 */
void jacHeatBanded(double* t, double* y, double* yp, double* delta, double* pd, double* cj, double* h, double* wt,
                   double*, int*) {
  // The leading dimension is 4: three rows for the bands and ml more that the factorisation fills
  // while exchanging rows.
  const int ml = 1, mu = 1, lda = 2 * ml + mu + 1;
  checkArguments(t, y, yp, delta, pd, lda * kHeat, h, wt);
  for (int j = 0; j < kHeat; ++j)
    for (int i = j - mu; i <= j + ml; ++i) {
      // The first and last columns have one neighbour less, and those corners of the band storage
      // stay unused.
      if (i < 0 || i >= kHeat) continue;
      double value = i == j ? -2.0 / (kDx * kDx) - *cj : 1.0 / (kDx * kDx);
      // Counted from 0, the diagonal lies in row 2 of each column, the upper band in row 1 and the
      // lower in row 3. Element (0, 1) is at 0 - 1 + 2 + 4 = 5.
      pd[(i - j + ml + mu) + j * lda] = value;
    }
}

// What a run leaves for comparison; the work arrays themselves end with runHeat.
struct HeatRun {
  int idid = 0;
  std::vector<double> y;
  int steps = 0, residuals = 0, jacobians = 0;
};

// Integrates the heat problem to t = 0.2 with one choice of matrix handling. With krylov set, kjac
// and psol are used and user does not choose the callback. Accuracy is checked here, so each
// caller gets that check without asking for it.
HeatRun runHeat(bool banded, bool user, bool krylov = false, bool preconditioned = false, DASKR_JAC kjac = nullptr,
                DASKR_PSOL psol = nullptr) {
  int neq = kHeat, nrt = 0, idid = 0;
  // Ample for each variant used here; the dense one needs 60 + 9 * 20 + 400 = 640 places.
  int lrw = 2000, liw = 200;
  std::vector<double> rwork(lrw, 0.0), y(neq), yp(neq), rtol(neq, 1e-6), atol(neq, 1e-6);
  std::vector<int> iwork(liw, 0), info(20, 0);
  // The sine is an eigenvector of the difference matrix, and this is its eigenvalue, about -9.85.
  // The solution therefore keeps its shape and shrinks by exp(lambda t). Using this value and not
  // -pi squared makes it exact for the discrete equations, so the error measured below comes from
  // the time integration alone.
  double lambda = -4.0 / (kDx * kDx) * pow(sin(M_PI * kDx / 2.0), 2);
  for (int i = 0; i < neq; ++i) {
    y[i] = sin(M_PI * (i + 1) * kDx);
    yp[i] = lambda * y[i];
  }
  info[1] = 1;
  info[4] = user ? 1 : 0;
  if (banded) {
    info[5] = 1;
    // Lower and upper band width, one each for a tridiagonal matrix.
    iwork[0] = iwork[1] = 1;
  }
  if (krylov) {
    info[11] = 1;
    // Says that a routine preparing the preconditioner is supplied. Its storage length is given
    // below and must cover what that routine writes to wp.
    info[14] = preconditioned ? 1 : 0;
    iwork[26] = preconditioned ? neq : 0; /* LENWP: the inverse diagonal */
  }
  // The dense and banded callbacks write different layouts, so the choice must agree with info[5].
  // A null is right when the driver forms the differences itself.
  DASKR_JAC jac = krylov ? kjac : (user ? (banded ? jacHeatBanded : jacHeatDense) : nullptr);
  double t = 0.0, tout = 0.2;
  _daskr_ddaskr_(resHeat, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                 rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, jac, psol, nullptr, &nrt, nullptr);
  HeatRun run;
  run.idid = idid;
  run.y = y;
  // The driver's own counters: steps, residual calls and matrix evaluations.
  run.steps = iwork[10];
  run.residuals = iwork[11];
  run.jacobians = iwork[12];
  double worst = 0.0;
  for (int i = 0; i < neq; ++i) worst = fmax(worst, fabs(y[i] - sin(M_PI * (i + 1) * kDx) * exp(lambda * 0.2)));
  EXPECT_LT(worst, 2e-5) << banded << user << krylov;
  return run;
}

TEST(DdaskrMatrices, BandedEqualsDenseAndUserEqualsNumerical) {
  HeatRun dense = runHeat(false, false);
  // A new probe for each run with a user matrix, saved before the next reset; otherwise the two
  // runs would add up and hide which one failed.
  probe = JacobianProbe();
  HeatRun denseUser = runHeat(false, true);
  JacobianProbe denseProbe = probe;
  HeatRun banded = runHeat(true, false);
  probe = JacobianProbe();
  HeatRun bandedUser = runHeat(true, true);
  JacobianProbe bandedProbe = probe;
  for (const HeatRun* run : {&dense, &denseUser, &banded, &bandedUser}) ASSERT_EQ(run->idid, 3);
  for (int i = 0; i < kHeat; ++i) {
    /* banded and dense differences are the same quotients */
    EXPECT_NEAR(banded.y[i], dense.y[i], 1e-12);
    EXPECT_NEAR(bandedUser.y[i], denseUser.y[i], 1e-12);
    EXPECT_NEAR(denseUser.y[i], dense.y[i], 1e-7);
  }
  EXPECT_EQ(banded.steps, dense.steps);
  // The exact matrix and the difference quotients differ slightly, which may change the step
  // choice by a step or two but not more.
  EXPECT_NEAR(denseUser.steps, dense.steps, 2);
  /* the banded differences need mband + 1 residuals per matrix, the dense NEQ */
  EXPECT_LT(banded.residuals, dense.residuals);
  // Each evaluation that the driver counts must be one call of the callback, and the reverse.
  EXPECT_EQ(denseUser.jacobians, denseProbe.calls);
  for (const JacobianProbe& p : {denseProbe, bandedProbe}) {
    EXPECT_GT(p.calls, 0);
    EXPECT_TRUE(p.zeroed);
    EXPECT_EQ(p.worstDelta, 0.0);
    EXPECT_LT(p.worstWeight, 0.05);
    EXPECT_GT(p.h, 0.0);
  }
}

/* ------------------------------------------------------------ Krylov */

void jacHeatDiagonal(DASKR_RES, int*, int* neq, double*, double*, double*, double*, double*, double*, double*,
                     double* cj, double* wp, int*, int* ier, double*, int*) {
  // Stores the reciprocals of the iteration matrix's diagonal, so applying the preconditioner is
  // one multiplication per equation. cj changes with the step size, which is why the values have
  // to be computed again during a run.
  for (int i = 0; i < *neq; ++i) wp[i] = 1.0 / (-2.0 / (kDx * kDx) - *cj);
  *ier = 0;
}

void psolDiagonal(int* neq, double*, double*, double*, double*, double*, double*, double*, double* wp, int*,
                  double* b, double*, int* ier, double*, int*) {
  // The solution replaces the right-hand side in b. wp is what jacHeatDiagonal left there at its
  // latest call.
  for (int i = 0; i < *neq; ++i) b[i] *= wp[i];
  *ier = 0;
}

TEST(DdaskrKrylov, GmresWithAndWithoutAPreconditioner) {
  HeatRun dense = runHeat(false, false);
  HeatRun plain = runHeat(false, false, true);
  // The Krylov preparation routine has a different parameter list from the dense and banded
  // callbacks but travels through the same argument, hence the wrapper.
  HeatRun jacobi = runHeat(false, false, true, true, DASKR_KRYLOV_JAC(jacHeatDiagonal), psolDiagonal);
  ASSERT_EQ(plain.idid, 3);
  ASSERT_EQ(jacobi.idid, 3);
  for (int i = 0; i < kHeat; ++i) {
    // The linear systems are solved by iteration to a tolerance, not exactly, so these runs agree
    // less closely than the banded and dense ones.
    EXPECT_NEAR(plain.y[i], dense.y[i], 1e-5);
    EXPECT_NEAR(jacobi.y[i], dense.y[i], 1e-5);
  }
  EXPECT_GT(jacobi.jacobians, 0);
  // Without a preconditioner there is nothing to prepare, so the counter stays at 0.
  EXPECT_EQ(plain.jacobians, 0);
}

// A nonzero ier here can be retried with a smaller step. As it fails each time, the driver ends
// with -5.
void jacFails(DASKR_RES, int*, int*, double*, double*, double*, double*, double*, double*, double*, double*,
              double*, int*, int* ier, double*, int*) {
  *ier = 1;
}
// A negative ier from this routine cannot be retried and ends the run with -13.
void psolFatal(int*, double*, double*, double*, double*, double*, double*, double*, double*, int*, double*, double*,
               int* ier, double*, int*) {
  *ier = -1;
}
// A positive ier asks for another attempt. It repeats for ever here, so the run ends as a linear
// solver that does not converge, -14.
void psolRecoverable(int*, double*, double*, double*, double*, double*, double*, double*, double*, int*, double*,
                     double*, int* ier, double*, int*) {
  *ier = 1;
}

TEST(DdaskrKrylov, PreconditionerFailuresGiveTheirCodes) {
  struct Row {
    DASKR_JAC jac;
    DASKR_PSOL psol;
    int idid;
    const char* line;
  };
  const Row rows[] = {
      {DASKR_KRYLOV_JAC(jacFails), psolDiagonal, -5, "DASKR--  PRECONDITIONER HAD REPEATED FAILURES."},
      {DASKR_KRYLOV_JAC(jacHeatDiagonal), psolFatal, -13, "DASKR--  IER WAS NEGATIVE FROM PSOL"},
      {DASKR_KRYLOV_JAC(jacHeatDiagonal), psolRecoverable, -14, "DASKR--  LINEAR SYSTEM SOLVER COULD NOT CONVERGE."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.idid);
    int neq = kHeat, nrt = 0, idid = 0, lrw = 2000, liw = 200;
    // A flat profile with zero derivative does not satisfy the equation at the ends: there the
    // residual is (0 - 2 + 1) * 441 = -441. So the linear solver has work to do from the first
    // step.
    std::vector<double> rwork(lrw, 0.0), y(neq, 1.0), yp(neq, 0.0), rtol(neq, 1e-6), atol(neq, 1e-6);
    std::vector<int> iwork(liw, 0), info(20, 0);
    info[1] = 1;
    info[11] = 1;
    info[14] = 1;
    iwork[26] = neq;
    double t = 0.0, tout = 0.1;
    FdCapture capture(1);
    _daskr_ddaskr_(resHeat, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                   rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, row.jac, row.psol, nullptr, &nrt,
                   nullptr);
    std::string printed = capture.finish();
    EXPECT_EQ(idid, row.idid);
    EXPECT_EQ(info[0], -1);
    // The wanted line is one of several, so it is searched for and not compared with the whole
    // output.
    EXPECT_NE(printed.find(row.line), std::string::npos) << printed;
  }
}

TEST(DdaskrKrylov, PoorPerformanceIsWarnedAboutTenTimesAtMost) {
  /* one basis vector and five restarts: more linear iterations per Newton
   * iteration than the Krylov dimension */
  int neq = kHeat, nrt = 0, idid = 0, lrw = 2000, liw = 200;
  std::vector<double> rwork(lrw, 0.0), y(neq), yp(neq), rtol(neq, 1e-6), atol(neq, 1e-6);
  std::vector<int> iwork(liw, 0), info(20, 0);
  for (int i = 0; i < neq; ++i) {
    y[i] = sin(M_PI * (i + 1) * kDx);
    // Uses the eigenvalue of the continuous problem, about -9.87 and not -9.85, so the start is
    // close to consistent but not exactly so.
    yp[i] = -M_PI * M_PI * y[i];
  }
  info[1] = 1;
  info[11] = 1;
  info[12] = 1;
  // One basis vector, orthogonalised against one, with up to five restarts. An average above 1
  // linear iteration per Newton iteration already exceeds the dimension and counts as poor.
  iwork[23] = 1;
  iwork[24] = 1;
  iwork[25] = 5;
  // A convergence factor that must lie between 0 and 1; a small one makes the linear solver
  // iterate longer.
  rwork[9] = 0.05;
  double t = 0.0, tout = 0.5;
  FdCapture capture(1);
  _daskr_ddaskr_(resHeat, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                 rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, nullptr, &nrt, nullptr);
  std::string printed = capture.finish();
  std::string head = "DASKR-- Warning. Poor iterative algorithm performance   ";
  head += std::string(80 - head.size(), ' ') + "\n";
  size_t count = 0;
  // The search resumes one character after each hit, so every warning is counted once. Exactly 10
  // shows that the limit was reached and then kept.
  for (size_t at = printed.find(head); at != std::string::npos; at = printed.find(head, at + 1)) ++count;
  EXPECT_EQ(count, 10u);
  std::string second = "      at T = R1. Average no. of linear iterations = R2  ";
  EXPECT_NE(printed.find(head + second + std::string(80 - second.size(), ' ') + "\n      In above,  R1 = "),
            std::string::npos);
  EXPECT_GT(iwork[19], iwork[18]); /* linear iterations beyond Newton iterations */
}

/* ------------------------------------------------------------ initial values, stop time */

/* y1' = -y1 with the algebraic y2 = 2 y1 */
void resIndexOne(double*, double* y, double* yp, double*, double* delta, int*, double*, int*) {
  // yp[1] appears nowhere, so the second equation fixes y2 from y1 at each moment. A start with y2
  // = 0 contradicts it until the driver corrects y2.
  delta[0] = -y[0] - yp[0];
  delta[1] = y[1] - 2.0 * y[0];
}

TEST(DdaskrInitialValues, AlgebraicAndDerivativeValuesAreComputed) {
  int neq = 2, nrt = 0, idid = 0, lrw = 200, liw = 100;
  std::vector<double> rwork(lrw, 0.0), y = {1.0, 0.0}, yp = {0.0, 0.0}, rtol(2, 1e-8), atol(2, 1e-8);
  std::vector<int> iwork(liw, 0), info(20, 0);
  info[1] = 1;
  info[10] = 1; /* given y1, find y2 and y1' */
  info[13] = 1; /* and stop there */
  // The code 1 marks a component with a derivative and -1 an algebraic one. The driver needs this
  // to know that it must keep y1 and may change y2 and y1'.
  iwork[40] = 1;
  iwork[41] = -1;
  double t = 0.0, tout = 1.0;
  _daskr_ddaskr_(resIndexOne, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                 rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, nullptr, &nrt, nullptr);
  ASSERT_EQ(idid, 4);
  // Code 4 reports that the initial values are ready and no step has been taken, so t is still 0
  // and the given y1 is unchanged.
  EXPECT_EQ(t, 0.0);
  EXPECT_NEAR(y[0], 1.0, 1e-15);
  EXPECT_NEAR(y[1], 2.0, 1e-6);
  EXPECT_NEAR(yp[0], -1.0, 1e-3);
  /* then on from there */
  _daskr_ddaskr_(resIndexOne, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                 rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, nullptr, &nrt, nullptr);
  // info goes into the second call unedited, with its requests for initial values still set. The
  // driver nevertheless integrates to tout and does not stop with 4 again.
  ASSERT_EQ(idid, 3);
  EXPECT_NEAR(y[0], exp(-1.0), 1e-6);
  EXPECT_NEAR(y[1], 2.0 * exp(-1.0), 1e-6);
}

TEST(DdaskrInitialValues, TheKrylovPathComputesThemToo) {
  int neq = 2, nrt = 0, idid = 0, lrw = 400, liw = 100;
  std::vector<double> rwork(lrw, 0.0), y = {1.0, 0.0}, yp = {0.0, 0.0}, rtol(2, 1e-8), atol(2, 1e-8);
  std::vector<int> iwork(liw, 0), info(20, 0);
  info[1] = 1;
  info[10] = 1;
  // The same request as in the test before, now solved by Krylov iteration without a
  // preconditioner, so neither callback is given. It also needs a longer rwork.
  info[11] = 1;
  info[13] = 1;
  iwork[40] = 1;
  iwork[41] = -1;
  double t = 0.0, tout = 1.0;
  _daskr_ddaskr_(resIndexOne, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                 rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, nullptr, &nrt, nullptr);
  ASSERT_EQ(idid, 4);
  EXPECT_NEAR(y[1], 2.0, 1e-6);
  EXPECT_NEAR(yp[0], -1.0, 1e-3);
  _daskr_ddaskr_(resIndexOne, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                 rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, nullptr, &nrt, nullptr);
  ASSERT_EQ(idid, 3);
  EXPECT_NEAR(y[0], exp(-1.0), 1e-6);
}

TEST(DdaskrInitialValues, YFromAGivenDerivative) {
  int neq = 2, nrt = 0, idid = 0, lrw = 200, liw = 100;
  /* y' = -y with y' = -2 given: y = 2; the second component y2 = 2 y1; the
   * guess is off but not zero, where the difference increments would be
   * below the residual's resolution */
  std::vector<double> rwork(lrw, 0.0), y = {1.5, 1.0}, yp = {-2.0, 0.0}, rtol(2, 1e-8), atol(2, 1e-8);
  std::vector<int> iwork(liw, 0), info(20, 0);
  info[1] = 1;
  // Here yp is given and y is wanted, so no kind codes are set in iwork. info[13] stays 0, so
  // finding y and integrating to tout happen in one call and the result is 3.
  info[10] = 2;
  double t = 0.0, tout = 1.0;
  _daskr_ddaskr_(resIndexOne, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                 rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, nullptr, &nrt, nullptr);
  ASSERT_EQ(idid, 3);
  // The corrected start is y = (2, 4), not the guess (1.5, 1), so both components end at their
  // start times exp(-1).
  EXPECT_NEAR(y[0], 2.0 * exp(-1.0), 1e-6);
  EXPECT_NEAR(y[1], 4.0 * exp(-1.0), 1e-6);
}

TEST(DdaskrInitialValues, TheLineSearchTraceAtLevelTwo) {
  int neq = 2, nrt = 0, idid = 0, lrw = 200, liw = 100;
  std::vector<double> rwork(lrw, 0.0), y = {1.0, 0.0}, yp = {0.0, 0.0}, rtol(2, 1e-8), atol(2, 1e-8);
  std::vector<int> iwork(liw, 0), info(20, 0);
  info[1] = 1;
  info[10] = 1;
  info[13] = 1;
  // Raises the amount printed while initial values are computed; with 0, as in the first test of
  // this group, no trace is asked for.
  info[17] = 2;
  iwork[40] = 1;
  iwork[41] = -1;
  double t = 0.0, tout = 1.0;
  FdCapture capture(1);
  _daskr_ddaskr_(resIndexOne, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                 rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, nullptr, &nrt, nullptr);
  std::string printed = capture.finish();
  ASSERT_EQ(idid, 4);
  auto line = [](const std::string& text) { return text + std::string(80 - text.size(), ' ') + "\n"; };
  // Found at position 0, so the trace begins with the search's entry line and nothing is printed
  // before it. The other lines are searched for anywhere, since their number depends on the
  // iterations.
  EXPECT_EQ(printed.find(line("------ IN ROUTINE DLINSD-- PNRM = (R1)") + "      In above message,  R1 = "), 0u);
  EXPECT_NE(printed.find(line("------ LAMBDA = (R1)")), std::string::npos);
  EXPECT_NE(printed.find(line("------ NORM(F1) = (R1),  NORM(F1NEW) = (R2)") + "      In above,  R1 = "),
            std::string::npos);
  EXPECT_NE(printed.find(line("------ LEAVING ROUTINE DLINSD, FNRM = (R1)")), std::string::npos);
}

void resNoSolution(double*, double* y, double* yp, double*, double* delta, int*, double*, int*) {
  delta[0] = -y[0] - yp[0];
  // The smallest value is 1, at y2 = 0, so the search can lower the residual but never reach zero.
  delta[1] = y[1] * y[1] + 1.0; /* no real y2 */
}

TEST(DdaskrInitialValues, NoConsistentValuesGivesMinus12) {
  int neq = 2, nrt = 0, idid = 0, lrw = 200, liw = 100;
  // The first equation is already satisfied, as -1 - (-1) = 0, so the failure comes from the
  // second alone.
  std::vector<double> rwork(lrw, 0.0), y = {1.0, 0.5}, yp = {-1.0, 0.0}, rtol(2, 1e-8), atol(2, 1e-8);
  std::vector<int> iwork(liw, 0), info(20, 0);
  info[1] = 1;
  info[10] = 1;
  iwork[40] = 1;
  iwork[41] = -1;
  double t = 0.0, tout = 1.0;
  FdCapture capture(1);
  _daskr_ddaskr_(resNoSolution, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                 rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, nullptr, &nrt, nullptr);
  std::string printed = capture.finish();
  EXPECT_EQ(idid, -12);
  EXPECT_EQ(info[0], -1);
  // The text has 44 characters and 36 blanks fill it to 80. The numbers after it are not compared.
  EXPECT_EQ(printed.substr(0, 81), "DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE" + std::string(36, ' ') + "\n");
  EXPECT_NE(printed.find("DASKR--  INITIAL (Y,YPRIME) COULD NOT BE COMPUTED"), std::string::npos);
}

// Steps one at a time towards a stop time equal to tout, and checks after each step that the
// integrator's own time has not gone beyond it.
TEST(DdaskrOptions, TheStopTimeIsNeverPassed) {
  int neq = 2, nrt = 0, idid = 0, lrw = 200, liw = 100;
  std::vector<double> rwork(lrw, 0.0), y = {1.0, 2.0}, yp = {-1.0, -2.0}, rtol(2, 1e-8), atol(2, 1e-8);
  std::vector<int> iwork(liw, 0), info(20, 0);
  info[1] = 1;
  info[2] = 1;
  info[3] = 1;
  // The stop time. Without one, the integrator may step past tout and interpolate back, which is
  // wrong for equations that are not valid beyond that point.
  rwork[0] = 0.3;
  double t = 0.0, tout = 0.3;
  int steps = 0;
  do {
    _daskr_ddaskr_(resIndexOne, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(),
                   &idid, rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, nullptr, &nrt,
                   nullptr);
    // rwork[3] is the time reached internally, not the returned t. The tiny margin allows for
    // rounding in the last step.
    EXPECT_LE(rwork[3], 0.3 * (1.0 + 1e-14));
  } while (idid == 1 && ++steps < 1000);
  // Stop time and tout coincide, so either code is a correct end: 2 for the one and 3 for the
  // other. The limit of 1000 keeps a stuck run from looping for ever and shows up here as code 1.
  EXPECT_TRUE(idid == 2 || idid == 3) << idid;
  EXPECT_NEAR(t, 0.3, 1e-14);
  EXPECT_NEAR(y[0], exp(-0.3), 1e-7);
}

TEST(DdaskrOptions, ConstraintsAndAlgebraicComponentsOutOfTheErrorTest) {
  /* y1 = e^-t, kept >= 0; y2 = 2 y1 algebraic and out of the error test */
  int neq = 2, nrt = 0, idid = 0, lrw = 200, liw = 100;
  // At t = 20 the solution is about 2e-9, so atol is chosen at that scale.
  std::vector<double> rwork(lrw, 0.0), y = {1.0, 2.0}, yp = {-1.0, -2.0}, rtol(2, 1e-6), atol(2, 1e-9);
  std::vector<int> iwork(liw, 0), info(20, 0);
  info[1] = 1;
  info[9] = 2;
  info[15] = 1;
  iwork[40] = 1;
  // The first two entries hold the constraint codes, one per component, where 1 asks for a value
  // not below zero. The kind codes stand behind them, 1 for y1 and -1 for the algebraic y2.
  iwork[41] = 1;
  iwork[42] = 1;
  iwork[43] = -1;
  double t = 0.0, tout = 20.0;
  _daskr_ddaskr_(resIndexOne, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                 rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, nullptr, nullptr, nullptr, &nrt, nullptr);
  ASSERT_EQ(idid, 3);
  EXPECT_GE(y[0], 0.0);
  EXPECT_NEAR(y[0], exp(-20.0), 1e-8);
  // Leaving y2 out of the error test does not loosen its equation: each step still solves y2 = 2
  // y1 together with the rest.
  EXPECT_NEAR(y[1], 2.0 * y[0], 1e-12);
}

}  // namespace
