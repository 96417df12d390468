/*
 * Drives nelmead_ on two-variable functions and checks its fault codes, printed reports, minimum
 * and variances, then checks chola_ and syminv_ on small matrices worked out by hand. Args holds
 * one complete argument set; a test changes the fields it cares about, calls run and reads the
 * results back from the same fields. The objectives count their calls in a counter shared by the
 * tests, so a test that reads the count zeroes it first.
 */
#include "kit/log_capture.h"
#include "math-support/nelmead.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

long evaluations = 0;

void bowl(const long*, const double* x, double* f) {
  ++evaluations;
  *f = 0.5 * (2.0 * x[0] * x[0] + 8.0 * x[1] * x[1]);
}

// Curves downwards along x[1] at the origin, where the Hessian is diag(2, -2); the small quartic
// term bounds it below, with minima at x[1]^2 = 500.
void saddle(const long*, const double* x, double* f) {
  ++evaluations;
  *f = x[0] * x[0] - x[1] * x[1] + 1e-3 * x[1] * x[1] * x[1] * x[1];
}

struct Args {
  std::vector<double> p{1.0, 1.0}, step{0.5, 0.5}, var{0.0, 0.0};
  // ifault starts at -7, a code no test here expects, so a run that leaves it unset shows up.
  long n = 2, maxf = 2000, iprint = -1, nloop = 2, iquad = 0, ifault = -7;
  double func = -1.0, stopcr = 1e-12, simp = 1e-6;
  void run(CRV_NELMEAD_FUNCTION f) {
    nelmead_(p.data(), step.data(), &n, &func, &maxf, &iprint, &stopcr, &nloop, &iquad, &simp, var.data(), f, &ifault);
  }
};

TEST(NelderMeadKernel, FaultsAndEdgeCases) {
  struct Case {
    const char* name;
    long n, nloop, maxf;
    std::vector<double> step;
    long ifault;
    long evaluations; /* -1: not checked */
  } cases[] = {
      {"no parameters", 0, 2, 2000, {0.5, 0.5}, 3, 0},
      {"nloop 0", 2, 0, 2000, {0.5, 0.5}, 4, 0},
      {"all steps 0", 2, 2, 2000, {0.0, 0.0}, 0, 1},
      {"evaluation limit", 2, 2, 20, {0.5, 0.5}, 1, -1},
      {"converges", 2, 2, 2000, {0.5, 0.5}, 0, -1},
  };
  for (const Case& c : cases) {
    Args a;
    a.n = c.n;
    a.nloop = c.nloop;
    a.maxf = c.maxf;
    a.step = c.step;
    evaluations = 0;
    std::string out = capturedStdout([&] { a.run(bowl); });
    EXPECT_EQ(a.ifault, c.ifault) << c.name;
    if (c.evaluations >= 0) { EXPECT_EQ(evaluations, c.evaluations) << c.name; }
    EXPECT_EQ(out, "") << c.name; /* IPRINT -1 is silent */
    // The all-zero steps also return fault 0, but after a single evaluation at (1, 1), so only the
    // row with an unchecked count is held to the minimum.
    if (c.ifault == 0 && c.evaluations < 0) {
      EXPECT_NEAR(a.p[0], 0.0, 1e-5);
      EXPECT_NEAR(a.p[1], 0.0, 1e-5);
      EXPECT_LT(a.func, 1e-10);
    }
    if (c.ifault == 1) { EXPECT_GT(evaluations, c.maxf); }
  }
}

TEST(NelderMeadKernel, QuadraticFitGivesTheInverseHessianAsVariances) {
  Args a;
  a.iquad = 1;
  a.iprint = 0;
  evaluations = 0;
  std::string out = capturedStdout([&] { a.run(bowl); });
  EXPECT_EQ(a.ifault, 0);
  EXPECT_NEAR(a.var[0], 0.5, 1e-6);   /* the Hessian is diag(2, 8) */
  EXPECT_NEAR(a.var[1], 0.125, 1e-6);
  EXPECT_NE(out.find(" Rank of information matrix =  2\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Fitting quadratic surface about supposed minimum\n"), std::string::npos);
  EXPECT_NE(out.find(" EVIDENCE OF CONVERGENCE\n"), std::string::npos);
  EXPECT_NE(out.find(" Minimum found after"), std::string::npos);
}

TEST(NelderMeadKernel, ASaddleIsNotPositiveDefiniteAndRestartsAloud) {
  Args a;
  a.iquad = 1;
  a.iprint = -1;
  a.maxf = 60;
  a.p = {0.0, 0.0};
  a.step = {1e-3, 1e-3};
  // With steps of 1e-3 from the origin the first values differ by about 1e-6, far below this
  // stopcr, so the spread can pass for convergence while the surface is still a saddle.
  a.stopcr = 1e-3;
  std::string out = capturedStdout([&] { a.run(saddle); });
  if (a.ifault == 2) { EXPECT_NE(out.find("Search restarting"), std::string::npos) << out; }
  EXPECT_TRUE(a.ifault == 1 || a.ifault == 2) << a.ifault;
}

TEST(NelderMeadKernel, ProgressReportEveryIprintEvaluations) {
  Args a;
  a.iprint = 10;
  std::string out = capturedStdout([&] { a.run(bowl); });
  // rfind limited to position 0 matches only at the start, so nothing may be printed before this
  // heading.
  EXPECT_EQ(out.rfind(" Progress Report every  10 function evaluations\n EVAL.   FUNC.VALUE.          PARAMETER VALUES\n", 0), 0u) << out;
  EXPECT_NE(out.find("\n   10  "), std::string::npos) << out;
}

// Symmetric matrices are passed as the lower triangle row by row: {4, 2, 3} is a00, a10, a11, and
// in a 3 x 3 the diagonal sits at 0, 2 and 5.
TEST(NelderMeadKernel, CholeskyAndGeneralisedInverse) {
  /* [[4, 2], [2, 3]]: inverse [[3, -2], [-2, 4]] / 8. */
  double a[3] = {4.0, 2.0, 3.0}, c[3], w[2], rmax;
  long n = 2, nullty = -1, ifault = -1;
  syminv_(a, &n, c, w, &nullty, &ifault, &rmax);
  EXPECT_EQ(ifault, 0);
  EXPECT_EQ(nullty, 0);
  EXPECT_NEAR(c[0], 3.0 / 8, 1e-14);
  EXPECT_NEAR(c[1], -2.0 / 8, 1e-14);
  EXPECT_NEAR(c[2], 4.0 / 8, 1e-14);
  /* A singular 3 x 3 (row 2 = row 0 + row 1 of [[1,0,1],[0,1,1],[1,1,2]]). */
  double s[6] = {1.0, 0.0, 1.0, 1.0, 1.0, 2.0}, u[6], r[3];
  long n3 = 3;
  chola_(s, &n3, u, &nullty, &ifault, &rmax, r);
  EXPECT_EQ(ifault, 0);
  // A dependent row is counted in nullty and leaves a zero pivot; it is not a fault.
  EXPECT_EQ(nullty, 1);
  EXPECT_EQ(u[5], 0.0);
  double inv[6], w3[3];
  syminv_(s, &n3, inv, w3, &nullty, &ifault, &rmax);
  EXPECT_EQ(ifault, 0);
  EXPECT_NEAR(inv[0], 1.0, 1e-12); /* the generalised inverse keeps the regular block */
  EXPECT_NEAR(inv[2], 1.0, 1e-12);
  EXPECT_EQ(inv[5], 0.0);
  long n0 = 0;
  syminv_(s, &n0, inv, w3, &nullty, &ifault, &rmax);
  EXPECT_EQ(ifault, 1);
  double neg[3] = {1.0, 2.0, 1.0}; /* indefinite */
  // The determinant is 1 - 4 = -3, so no real Cholesky factor exists.
  chola_(neg, &n, u, &nullty, &ifault, &rmax, r);
  EXPECT_EQ(ifault, 2);
}

}  // namespace
