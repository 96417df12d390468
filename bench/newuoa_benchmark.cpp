/* The NEWUOA kernel beside an independent implementation (the judge, linked
 * here only) and beside the Nelder-Mead kernel, on the standard test
 * functions: evaluations, time and the best value reached. */

#include <newuoa.h>
#include <stdio.h>
#include <time.h>

#include <vector>

#include "kernel_test_functions.h"
#include "math-support/nelmead.h"
#include "math-support/newuoa.h"

namespace {

// Solves each case from kernelCases() with three minimizers and prints a row of evaluations, time
// and best value, then runs the two NEWUOA implementations again from slightly varied starting
// radii and prints mean counts and ranges. Counts travel through shared state: main assigns the
// case to current before a solver runs, and evaluations is zeroed just before each solve and read
// right after it. Ratios are ours over the judge, so a value below 1 means fewer evaluations than
// the judge.
KernelCase& current = kernelCurrent;
long& evaluations = kernelEvaluations;

// The monotonic clock is not set back or forward by wall-clock changes, so differences are valid;
// a single reading means nothing alone.
double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

// The count and f come from the last repetition, while seconds is the mean over all of them.
struct Result {
  long evaluations;
  double seconds;
  double f;
};

const int REPEATS = 20;

Result runNewuoa(const KernelCase& c, double rhoend) {
  Result r{0, 0.0, 0.0};
  // These are locals because newuoa_ takes its scalars by address. With n = 2 the quadratic model
  // interpolates at npt = 5 points.
  long n = c.n, npt = 2 * c.n + 1, maxfun = 100000, iprint = 0;
  std::vector<double> w((size_t)crv_newuoa_work_size(n, npt));
  double t0 = now();
  for (int k = 0; k < REPEATS; ++k) {
    // The solver overwrites x with its result, so each repetition needs a fresh start; otherwise
    // the second would begin at the minimum.
    std::vector<double> x = kernelStart(c);
    evaluations = 0;
    newuoa_(&n, &npt, x.data(), &c.rhobeg, &rhoend, &iprint, &maxfun, w.data(), kernelCountedOurs);
    // Read before kernelValue, so the extra evaluation below cannot enter the count.
    r.evaluations = evaluations;
    r.f = kernelValue(c, x.data());
  }
  r.seconds = (now() - t0) / REPEATS;
  return r;
}

Result runJudge(const KernelCase& c, double rhoend) {
  Result r{0, 0.0, 0.0};
  long npt = 2 * c.n + 1;
  std::vector<double> w((size_t)crv_newuoa_work_size(c.n, npt));
  double t0 = now();
  for (int k = 0; k < REPEATS; ++k) {
    std::vector<double> x = kernelStart(c);
    evaluations = 0;
    // The judge returns the best value itself, so no evaluation follows to recompute it.
    r.f = newuoa(kernelCountedJudge, c.n, npt, x.data(), c.rhobeg, rhoend, 100000, w.data());
    r.evaluations = evaluations;
  }
  r.seconds = (now() - t0) / REPEATS;
  return r;
}

Result runNelderMead(const KernelCase& c) {
  Result r{0, 0.0, 0.0};
  long n = c.n, maxf = 100000 * c.n, iprint = -1, nloop = c.n, iquad = 0, ifault = 0;
  // The simplex stops on its own criterion stopcr, not on rhoend, so its counts are not for the
  // same tolerance as the other two.
  double stopcr = 1e-16, simp = 1e-12, func = 0.0;
  double t0 = now();
  for (int k = 0; k < REPEATS; ++k) {
    // Every coordinate gets rhobeg as its first step, which gives the simplex the same initial
    // scale as the NEWUOA runs.
    std::vector<double> x = kernelStart(c), step((size_t)n, c.rhobeg), var((size_t)n, 0.0);
    evaluations = 0;
    nelmead_(x.data(), step.data(), &n, &func, &maxf, &iprint, &stopcr, &nloop, &iquad, &simp, var.data(), kernelCountedOurs,
             &ifault);
    r.evaluations = evaluations;
    r.f = kernelValue(c, x.data());
  }
  r.seconds = (now() - t0) / REPEATS;
  return r;
}

}  // namespace

int main() {
  const double rhoend = 1e-8;
  printf("%-15s | %8s %10s %10s | %8s %10s %10s | %5s | %8s %10s %10s\n", "function", "newuoa", "time [us]",
         "best f", "judge", "time [us]", "best f", "ratio", "nelmead", "time [us]", "best f");
  double ourSeconds = 0.0, judgeSeconds = 0.0, worst = 0.0;
  for (const KernelCase& c : kernelCases()) {
    // current is a reference, so this copies the case into kernelCurrent.
    current = c;
    Result a = runNewuoa(c, rhoend);
    Result b = runJudge(c, rhoend);
    Result m = runNelderMead(c);
    double ratio = (double)a.evaluations / (double)b.evaluations;
    ourSeconds += a.seconds;
    judgeSeconds += b.seconds;
    worst = ratio > worst ? ratio : worst;
    printf("%-15s | %8ld %10.1f %10.3e | %8ld %10.1f %10.3e | %5.2f | %8ld %10.1f %10.3e\n", c.name.c_str(),
           a.evaluations, 1e6 * a.seconds, a.f, b.evaluations, 1e6 * b.seconds, b.f, ratio, m.evaluations,
           1e6 * m.seconds, m.f);
  }
  // The time factor divides the summed times, so slow cases weigh more than quick ones.
  printf("largest ratio of evaluations %.2f; time over the set %.1f us against %.1f us (%.2f times)\n", worst,
         1e6 * ourSeconds, 1e6 * judgeSeconds, ourSeconds / judgeSeconds);

  /* The counts on Chebyquad and Rosenbrock move by tens of percent, for
   * both implementations, when RHOBEG moves in its ninth digit: the mean
   * over such starts compares the methods rather than one path. */
  const int STARTS = 24;
  printf("\nmean evaluations over %d starts with RHOBEG (1 + k 1e-7), k = 0..%d\n", STARTS, STARTS - 1);
  printf("%-15s | %8s %8s | %5s | %9s %9s\n", "function", "newuoa", "judge", "ratio", "range", "judge's");
  worst = 0.0;
  for (const KernelCase& c : kernelCases()) {
    current = c;
    long n = c.n, npt = 2 * c.n + 1, maxfun = 100000, iprint = 0;
    std::vector<double> w((size_t)crv_newuoa_work_size(n, npt));
    double sa = 0.0, sb = 0.0;
    // Index 0 is ours and 1 the judge. The minima start at the evaluation limit and the maxima at
    // 0, so the first count replaces both.
    long lo[2] = {100000, 100000}, hi[2] = {0, 0};
    for (int k = 0; k < STARTS; ++k) {
      // k = 0 keeps the case's own radius; k = 23 scales it by 1.0000023.
      double rhobeg = c.rhobeg * (1.0 + 1e-7 * k);
      std::vector<double> x = kernelStart(c);
      evaluations = 0;
      newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), kernelCountedOurs);
      long a = evaluations;
      x = kernelStart(c);
      evaluations = 0;
      newuoa(kernelCountedJudge, c.n, npt, x.data(), rhobeg, rhoend, 100000, w.data());
      long b = evaluations;
      sa += (double)a;
      sb += (double)b;
      lo[0] = a < lo[0] ? a : lo[0], hi[0] = a > hi[0] ? a : hi[0];
      lo[1] = b < lo[1] ? b : lo[1], hi[1] = b > hi[1] ? b : hi[1];
    }
    // Both sums cover the same number of starts, so this equals the ratio of the means.
    double ratio = sa / sb;
    worst = ratio > worst ? ratio : worst;
    printf("%-15s | %8.1f %8.1f | %5.2f | %4ld-%-4ld %4ld-%-4ld\n", c.name.c_str(), sa / STARTS, sb / STARTS, ratio,
           lo[0], hi[0], lo[1], hi[1]);
  }
  printf("largest ratio of the means %.2f\n", worst);
  return 0;
}
