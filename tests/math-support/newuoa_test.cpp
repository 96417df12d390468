/*
 * Runs newuoa_ on the shared test functions and compares it with an independent implementation,
 * with the known minima and with a direct inversion of its interpolation system. The callbacks
 * take no context argument, so each run first stores its case in the shared current case and,
 * where the count matters, zeroes the shared evaluation counter. The remaining tests pin the work
 * size, the printed reports and the returns on an exhausted evaluation budget or an unusable
 * number of points.
 */
#include "kit/log_capture.h"
#include "math-support/newuoa.h"

#include <gtest/gtest.h>
#include <newuoa.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel_test_functions.h"

namespace {

// Both names are references to the header's shared variables, so an assignment here is what the
// counting callbacks see; a copy would leave them on the old case.
KernelCase& current = kernelCurrent;
long& evaluations = kernelEvaluations;

/* Standard output of body, through a temporary file. */
struct KernelRun {
  std::vector<double> x;
  double f;
  long evaluations;
};

// Starts from the case's usual point with 2n + 1 interpolation points. The value is recomputed at
// the returned x with kernelValue, which does not count, so evaluations holds the solver's calls
// alone.
KernelRun runOurs(const KernelCase& c, double rhoend, long iprint = 0) {
  current = c;
  evaluations = 0;
  KernelRun r{kernelStart(c), 0.0, 0};
  long n = c.n, npt = 2 * c.n + 1, maxfun = 100000;
  std::vector<double> w((size_t)crv_newuoa_work_size(n, npt));
  newuoa_(&n, &npt, r.x.data(), &c.rhobeg, &rhoend, &iprint, &maxfun, w.data(), kernelCountedOurs);
  r.evaluations = evaluations;
  r.f = kernelValue(c, r.x.data());
  return r;
}

// Same start, radii, point count and budget as runOurs, so the two results can be compared; here f
// is the value the library itself returns.
KernelRun runOracle(const KernelCase& c, double rhoend) {
  current = c;
  evaluations = 0;
  KernelRun r{kernelStart(c), 0.0, 0};
  long npt = 2 * c.n + 1;
  std::vector<double> w((size_t)crv_newuoa_work_size(c.n, npt));
  r.f = newuoa(kernelCountedJudge, c.n, npt, r.x.data(), c.rhobeg, rhoend, 100000, w.data());
  r.evaluations = evaluations;
  return r;
}

TEST(Newuoa, AgreesWithTheIndependentImplementationInBestValue) {
  for (const KernelCase& c : kernelCases()) {
    KernelRun a = runOurs(c, 1e-8);
    KernelRun b = runOracle(c, 1e-8);
    /* Both reach the same minimum: the same value within the accuracy the
     * final radius allows (Chebyquad 8 has a minimum above zero). */
    double tolerance = 1e-10 + 1e-6 * fabs(b.f);
    EXPECT_NEAR(a.f, b.f, tolerance) << c.name;
    // Up to 30 percent more evaluations are accepted: 100 in the reference run allow 130 here.
    EXPECT_LE(a.evaluations, (long)(1.3 * (double)b.evaluations)) << c.name << " " << b.evaluations;
    // Rosenbrock and the quadratics have their minimum at (1, ..., 1); Chebyquad does not, so
    // there only the value is compared.
    if (c.which != KF_CHEBYQUAD)
      for (long i = 0; i < c.n; ++i) { EXPECT_NEAR(a.x[(size_t)i], 1.0, 1e-5) << c.name << " " << i; }
  }
}

/* The work array holds the method's state at the return, in its partition:
 * XBASE, XOPT, XNEW, XPT, FVAL, GQ, HQ, PQ, BMAT, ZMAT, ... The factors must
 * be those of the inverse of the interpolation system W = [A X'; X 0] for
 * the points left in XPT (A_jk = (y_j'y_k)^2 / 2, X the columns (1, y_k)),
 * after the updates of a run cut short by MAXFUN; checked against W
 * inverted directly, at every number of interpolation points. */
TEST(Newuoa, WorkArrayHoldsTheInverseOfTheInterpolationSystem) {
  // The positions pick rosenbrock2, chebyquad4 and quadratic10/1 from kernelCases, so reordering
  // that list changes what is tested.
  for (int which : {0, 3, 13}) {
    const KernelCase c = kernelCases()[(size_t)which];
    current = c;
    const long n = c.n;
    for (long npt : {n + 2, 2 * n + 1, (n + 1) * (n + 2) / 2}) {
      // The first npt evaluations fill the interpolation set, and the 2n left over force updates
      // of the factors before the run is cut short.
      long maxfun = npt + 2 * n, iprint = 0, nn = n, np = npt;
      double rhoend = 1e-8;
      std::vector<double> w((size_t)crv_newuoa_work_size(n, npt));
      std::vector<double> x = kernelStart(c);
      newuoa_(&nn, &np, x.data(), &c.rhobeg, &rhoend, &iprint, &maxfun, w.data(), kernelCountedOurs);
      // The offsets follow the partition in order. For n = 2 and npt = 5, XPT starts at 6, FVAL at
      // 16, BMAT at 16 + 5 + 2 + 3 + 5 = 31 and ZMAT at 31 + 14 = 45.
      const double* xpt = w.data() + 3 * n;
      const double* fval = xpt + npt * n;
      const double* bmat = fval + npt + n + n * (n + 1) / 2 + npt;
      const double* zmat = bmat + (npt + n) * n;
      const long m = npt + n + 1, ldb = npt + n, nptm = npt - n - 1;
      /* H = W^-1 by Gauss-Jordan elimination with partial pivoting. */
      std::vector<double> W((size_t)(m * m), 0.0), H((size_t)(m * m), 0.0);
      // W and H are stored by rows, whereas BMAT and ZMAT are read by columns below.
      auto at = [m](std::vector<double>& a, long r, long k) -> double& { return a[(size_t)(r * m + k)]; };
      for (long j = 0; j < npt; ++j) {
        for (long k = 0; k < npt; ++k) {
          double p = 0.0;
          for (long i = 0; i < n; ++i) p += xpt[j * n + i] * xpt[k * n + i];
          at(W, j, k) = 0.5 * p * p;
        }
        // Index npt belongs to the constant term and npt + 1 + i to coordinate i; the lower right
        // block stays zero, which is why the elimination needs pivoting.
        at(W, j, npt) = at(W, npt, j) = 1.0;
        for (long i = 0; i < n; ++i) at(W, j, npt + 1 + i) = at(W, npt + 1 + i, j) = xpt[j * n + i];
      }
      for (long i = 0; i < m; ++i) at(H, i, i) = 1.0;
      for (long col = 0; col < m; ++col) {
        long p = col;
        for (long r = col + 1; r < m; ++r)
          if (fabs(at(W, r, col)) > fabs(at(W, p, col))) p = r;
        for (long k = 0; k < m; ++k) {
          std::swap(at(W, col, k), at(W, p, k));
          std::swap(at(H, col, k), at(H, p, k));
        }
        // Rows above the pivot are cleared too, so W ends up diagonal and dividing each row of H
        // by its pivot completes the inverse.
        for (long r = 0; r < m; ++r) {
          if (r == col) continue;
          double f = at(W, r, col) / at(W, col, col);
          for (long k = 0; k < m; ++k) {
            at(W, r, k) -= f * at(W, col, k);
            at(H, r, k) -= f * at(H, col, k);
          }
        }
      }
      for (long r = 0; r < m; ++r) {
        double piv = at(W, r, r);
        for (long k = 0; k < m; ++k) at(H, r, k) /= piv;
      }
      /* The sign count IDZ is not in W; in exact arithmetic Omega is positive
       * semi-definite, so every column counts positive. */
      double eo = 0.0, so = 0.0, eb = 0.0, sb = 0.0;
      for (long a = 0; a < npt; ++a)
        for (long b = 0; b < npt; ++b) {
          double s = 0.0;
          // ZMAT is a factor: the sum over its npt - n - 1 columns rebuilds one entry of the
          // leading npt x npt block of H.
          for (long j = 0; j < nptm; ++j) s += zmat[a + j * npt] * zmat[b + j * npt];
          eo = fmax(eo, fabs(s - at(H, a, b)));
          so = fmax(so, fabs(at(H, a, b)));
        }
      for (long i = 0; i < n; ++i) {
        for (long a = 0; a < npt; ++a) {
          // BMAT has no row or column for the constant term, so H is read from index npt + 1
          // onwards, past that entry.
          eb = fmax(eb, fabs(bmat[a + i * ldb] - at(H, a, npt + 1 + i)));
          sb = fmax(sb, fabs(at(H, a, npt + 1 + i)));
        }
        for (long j = 0; j < n; ++j) {
          eb = fmax(eb, fabs(bmat[npt + j + i * ldb] - at(H, npt + 1 + j, npt + 1 + i)));
          sb = fmax(sb, fabs(at(H, npt + 1 + j, npt + 1 + i)));
        }
      }
      // The largest error is measured against the largest entry of its block, as the blocks scale
      // differently with the point spacing.
      EXPECT_LT(eo, 1e-8 * so) << c.name << " npt " << npt;
      EXPECT_LT(eb, 1e-8 * sb) << c.name << " npt " << npt;
      /* FVAL holds the values at the points. */
      for (long k = 0; k < npt; ++k) {
        std::vector<double> y(xpt + k * n, xpt + (k + 1) * n);
        // The points in XPT are offsets from XBASE, the first n entries of w, which must be added
        // back before evaluating.
        for (long i = 0; i < n; ++i) y[(size_t)i] += w[(size_t)i];
        EXPECT_NEAR(fval[k], kernelValue(c, y.data()), 1e-12 * (1.0 + fabs(fval[k]))) << c.name;
      }
    }
  }
}

/* Every number of interpolation points the interval allows finds the
 * minimum; N = 1 with NPT = 3 (both 2N + 1 and the upper bound) included. */
TEST(Newuoa, EveryNumberOfPointsInTheIntervalFindsTheMinimum) {
  // All four minima are zero, so one absolute bound serves every run. The five-variable case alone
  // covers npt from 7 to 21.
  std::vector<KernelCase> cases = {{"quadratic1", KF_QUADRATIC, 1, 1.0}, {"quadratic5/1", KF_QUADRATIC, 5, 1.0, 1.0},
                                   {"rosenbrock2", KF_ROSENBROCK, 2, 0.5}, {"chebyquad4", KF_CHEBYQUAD, 4, 0.1}};
  for (const KernelCase& c : cases) {
    current = c;
    for (long npt = c.n + 2; npt <= (c.n + 1) * (c.n + 2) / 2; ++npt) {
      long n = c.n, np = npt, maxfun = 100000, iprint = 0;
      double rhoend = 1e-8;
      std::vector<double> w((size_t)crv_newuoa_work_size(n, npt));
      std::vector<double> x = kernelStart(c);
      newuoa_(&n, &np, x.data(), &c.rhobeg, &rhoend, &iprint, &maxfun, w.data(), kernelCountedOurs);
      EXPECT_LT(kernelValue(c, x.data()), 1e-12) << c.name << " npt " << npt;
    }
  }
}

// The budget of 30 must be used exactly, and the returned point must improve on the start, where
// the function is 19.36 + 4.84 = 24.2.
TEST(Newuoa, ReturnsTheBestPointWhenTheEvaluationsRunOut) {
  KernelCase c{"rosenbrock2", KF_ROSENBROCK, 2, 0.5};
  current = c;
  std::vector<double> x = kernelStart(c);
  long n = 2, npt = 5, maxfun = 30, iprint = 1;
  double rhoend = 1e-8;
  std::vector<double> w((size_t)crv_newuoa_work_size(n, npt));
  std::vector<double> seen;
  evaluations = 0;
  std::string out = capturedStdout([&] { newuoa_(&n, &npt, x.data(), &c.rhobeg, &rhoend, &iprint, &maxfun, w.data(), kernelCountedOurs); });
  EXPECT_EQ(evaluations, 30);
  EXPECT_NE(out.find("Return from NEWUOA because CALFUN has been called MAXFUN times."), std::string::npos) << out;
  EXPECT_NE(out.find("At the return from NEWUOA     Number of function values =    30"), std::string::npos) << out;
  EXPECT_LT(kernelValue(c, x.data()), kernelValue(c, kernelStart(c).data()));
}

TEST(Newuoa, WorkSizeForTwoVariables) {
  /* (5 + 13)(5 + 2) + 3 * 2 * 5 / 2 */
  EXPECT_EQ(crv_newuoa_work_size(2, 5), 141);
}

// Two variables allow npt from 4 to 6. With 3 the message appears even at print level 0, the
// function is not called and x keeps its values.
TEST(Newuoa, NptOutsideItsIntervalOnlyReports) {
  long n = 2, npt = 3, maxfun = 100, iprint = 0;
  double x[2] = {0.5, 0.25}, rhobeg = 1.0, rhoend = 1e-6, w[200];
  evaluations = 0;
  std::string out = capturedStdout([&] { newuoa_(&n, &npt, x, &rhobeg, &rhoend, &iprint, &maxfun, w, kernelCountedOurs); });
  EXPECT_EQ(out, "\n    Return from NEWUOA because NPT is not in the required interval\n");
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(x[0], 0.5);
  EXPECT_EQ(x[1], 0.25);
}

TEST(Newuoa, ReportsFollowThePrintLevel) {
  KernelCase c{"quadratic1", KF_QUADRATIC, 1, 1.0};
  // The levels add up: 1 gives the closing report, 2 adds each new radius and 3 adds every
  // evaluation.
  struct Case {
    long iprint;
    bool newRho, function, end;
  } cases[] = {{0, false, false, false}, {1, false, false, true}, {2, true, false, true}, {3, true, true, true}};
  for (const Case& k : cases) {
    KernelRun r{};
    std::string out = capturedStdout([&] { r = runOurs(c, 1e-6, k.iprint); });
    EXPECT_NEAR(r.x[0], 1.0, 1e-6);
    EXPECT_EQ(out.find("New RHO =") != std::string::npos, k.newRho) << k.iprint << out;
    EXPECT_EQ(out.find("Function number") != std::string::npos, k.function) << k.iprint;
    EXPECT_EQ(out.find("At the return from NEWUOA") != std::string::npos, k.end) << k.iprint;
    if (k.end) { EXPECT_NE(out.find("Least value of F ="), std::string::npos); }
    if (k.function) { EXPECT_NE(out.find("    F =  "), std::string::npos) << out; }
  }
}

}  // namespace
