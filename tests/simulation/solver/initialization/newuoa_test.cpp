/*
 * Compares newuoa_() with the independent newuoa() from <newuoa.h> on the shared test functions,
 * then checks its limits, work size and reports. The callbacks are not told which function is
 * meant, so they read it from current and count their calls in evaluations. Both variables must be
 * set before a run, which runOurs() and runOracle() do themselves.
 */
#include "kit/log_capture.h"
#include "simulation/solver/initialization/newuoa.h"

#include <gtest/gtest.h>
#include <newuoa.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel_test_functions.h"

namespace {

KernelFunction current = KF_ROSENBROCK;
long evaluations = 0;

// Differs from oracleFunction() only in calling convention: n comes by pointer and the value goes
// out through f.
void ours(const long* n, const double* x, double* f) {
  ++evaluations;
  *f = kernelFunction(current, *n, x);
}

double oracleFunction(long n, const double* x) {
  ++evaluations;
  return kernelFunction(current, n, x);
}

/* Standard output of body, through a temporary file. */
struct KernelRun {
  // Holds the start point going in and the best point found coming out, since the solvers
  // overwrite it in place.
  std::vector<double> x;
  double f;
  long evaluations;
};

KernelRun runOurs(const KernelCase& c, double rhoend, long iprint = 0) {
  current = c.which;
  evaluations = 0;
  KernelRun r{kernelStart(c), 0.0, 0};
  // With 2n + 1 interpolation points both solvers get the same setup; for n = 1 that is 3, the
  // only count allowed.
  long n = c.n, npt = 2 * c.n + 1, maxfun = 100000;
  std::vector<double> w((size_t)crv_newuoa_work_size(n, npt));
  newuoa_(&n, &npt, r.x.data(), &c.rhobeg, &rhoend, &iprint, &maxfun, w.data(), ours);
  r.evaluations = evaluations;
  // Recomputed at the returned point through kernelFunction(), which leaves the evaluation count
  // alone.
  r.f = kernelFunction(c.which, n, r.x.data());
  return r;
}

KernelRun runOracle(const KernelCase& c, double rhoend) {
  current = c.which;
  evaluations = 0;
  KernelRun r{kernelStart(c), 0.0, 0};
  long npt = 2 * c.n + 1;
  std::vector<double> w((size_t)crv_newuoa_work_size(c.n, npt));
  r.f = newuoa(oracleFunction, c.n, npt, r.x.data(), c.rhobeg, rhoend, 100000, w.data());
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
    // Allows 30 percent more evaluations than the other solver, cut to a whole number: 105 there
    // permit 136 here.
    EXPECT_LE(a.evaluations, (long)(1.3 * (double)b.evaluations)) << c.name << " " << b.evaluations;
    // Rosenbrock and the quadratic have their minimum where all coordinates are 1. Chebyquad does
    // not, and its value stays the same when the points change places, so its coordinates are not
    // compared.
    if (c.which != KF_CHEBYQUAD)
      for (long i = 0; i < c.n; ++i) { EXPECT_NEAR(a.x[(size_t)i], 1.0, 1e-5) << c.name << " " << i; }
  }
}

TEST(Newuoa, ReturnsTheBestPointWhenTheEvaluationsRunOut) {
  KernelCase c{"rosenbrock2", KF_ROSENBROCK, 2, 0.5};
  current = c.which;
  std::vector<double> x = kernelStart(c);
  // The limit of 30 is meant to stop the search early, and iprint 1 is needed for the closing
  // report checked below.
  long n = 2, npt = 5, maxfun = 30, iprint = 1;
  double rhoend = 1e-8;
  std::vector<double> w((size_t)crv_newuoa_work_size(n, npt));
  std::vector<double> seen;
  evaluations = 0;
  std::string out = capturedStdout([&] { newuoa_(&n, &npt, x.data(), &c.rhobeg, &rhoend, &iprint, &maxfun, w.data(), ours); });
  EXPECT_EQ(evaluations, 30);
  EXPECT_NE(out.find("Return from NEWUOA because CALFUN has been called MAXFUN times."), std::string::npos) << out;
  EXPECT_NE(out.find("At the return from NEWUOA     Number of function values =    30"), std::string::npos) << out;
  // Even a search cut short must beat its start, where the function is 24.2.
  EXPECT_LT(kernelFunction(c.which, n, x.data()), kernelFunction(c.which, n, kernelStart(c).data()));
}

TEST(Newuoa, WorkSizeForTwoVariables) {
  /* (5 + 13)(5 + 2) + 3 * 2 * 5 / 2 */
  EXPECT_EQ(crv_newuoa_work_size(2, 5), 141);
}

TEST(Newuoa, NptOutsideItsIntervalOnlyReports) {
  // For two variables npt must lie between n + 2 = 4 and (n + 1)(n + 2) / 2 = 6, so 3 is just too
  // small. The notice appears even with iprint 0, and x is left untouched.
  long n = 2, npt = 3, maxfun = 100, iprint = 0;
  double x[2] = {0.5, 0.25}, rhobeg = 1.0, rhoend = 1e-6, w[200];
  evaluations = 0;
  std::string out = capturedStdout([&] { newuoa_(&n, &npt, x, &rhobeg, &rhoend, &iprint, &maxfun, w, ours); });
  EXPECT_EQ(out, "\n    Return from NEWUOA because NPT is not in the required interval\n");
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(x[0], 0.5);
  EXPECT_EQ(x[1], 0.25);
}

TEST(Newuoa, ReportsFollowThePrintLevel) {
  KernelCase c{"quadratic1", KF_QUADRATIC, 1, 1.0};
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
