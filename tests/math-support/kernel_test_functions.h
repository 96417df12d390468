#ifndef CRV_KERNEL_TEST_FUNCTIONS_H
#define CRV_KERNEL_TEST_FUNCTIONS_H
/* Standard test functions of derivative-free minimisers, shared by the kernel
 * tests and the benchmark: Rosenbrock, Chebyquad and convex quadratics (with
 * and without coupling of the variables), each with its usual start point and
 * initial step. */

#include <math.h>

#include <string>
#include <vector>

enum KernelFunction { KF_ROSENBROCK, KF_CHEBYQUAD, KF_QUADRATIC };

/* A convex quadratic with its minimum at (1, ..., 1): the weighted squares
 * sum (i + 1) y_i^2 plus coupling (sum y_i)^2, y = x - 1; a coupling makes
 * every pair of variables interact. */
inline double kernelQuadratic(double coupling, long n, const double* x) {
  double s = 0.0, sum = 0.0;
  for (long i = 0; i < n; ++i) {
    double y = x[i] - 1.0;
    s += (double)(i + 1) * y * y;
    sum += y;
  }
  return s + coupling * sum * sum;
}

inline double kernelFunction(KernelFunction which, long n, const double* x) {
  if (which == KF_ROSENBROCK) {
    double s = 0.0;
    for (long i = 0; i + 1 < n; ++i) {
      double a = x[i + 1] - x[i] * x[i], b = 1.0 - x[i];
      s += 100.0 * a * a + b * b;
    }
    return s;
  }
  if (which == KF_CHEBYQUAD) {
    /* Mean of the shifted Chebyshev polynomials T_i(2x - 1) over the points,
     * against their integral over [0, 1]. */
    std::vector<double> y((size_t)n + 1, 0.0);
    for (long j = 0; j < n; ++j) {
      double t0 = 1.0, t1 = 2.0 * x[j] - 1.0, t = t1;
      for (long i = 1; i <= n; ++i) {
        y[(size_t)i] += t1;
        double t2 = 2.0 * t * t1 - t0;
        t0 = t1;
        t1 = t2;
      }
    }
    double f = 0.0;
    for (long i = 1; i <= n; ++i) {
      double v = y[(size_t)i] / (double)n;
      if (i % 2 == 0) v += 1.0 / ((double)i * (double)i - 1.0);
      f += v * v;
    }
    return f;
  }
  return kernelQuadratic(0.0, n, x);
}

struct KernelCase {
  std::string name;
  KernelFunction which;
  long n;
  double rhobeg;
  double coupling = 0.0; /* of KF_QUADRATIC */
};

inline double kernelValue(const KernelCase& c, const double* x) {
  return c.which == KF_QUADRATIC ? kernelQuadratic(c.coupling, c.n, x) : kernelFunction(c.which, c.n, x);
}

/* The case the minimisers' callbacks evaluate and the count of their
 * evaluations: one callback in our kernels' calling form, one in the
 * independent library's. */
inline KernelCase kernelCurrent{"rosenbrock2", KF_ROSENBROCK, 2, 0.5};
inline long kernelEvaluations = 0;

inline void kernelCountedOurs(const long*, const double* x, double* f) {
  ++kernelEvaluations;
  *f = kernelValue(kernelCurrent, x);
}

inline double kernelCountedJudge(long, const double* x) {
  ++kernelEvaluations;
  return kernelValue(kernelCurrent, x);
}

inline std::vector<double> kernelStart(const KernelCase& c) {
  std::vector<double> x((size_t)c.n);
  for (long i = 0; i < c.n; ++i)
    x[(size_t)i] = c.which == KF_ROSENBROCK ? (i % 2 ? 1.0 : -1.2)
                   : c.which == KF_CHEBYQUAD ? (double)(i + 1) / (double)(c.n + 1)
                                             : 0.0;
  return x;
}

inline std::vector<KernelCase> kernelCases() {
  return {
      {"rosenbrock2", KF_ROSENBROCK, 2, 0.5},   {"rosenbrock10", KF_ROSENBROCK, 10, 0.5},
      {"chebyquad2", KF_CHEBYQUAD, 2, 1.0 / 6}, {"chebyquad4", KF_CHEBYQUAD, 4, 0.1},
      {"chebyquad6", KF_CHEBYQUAD, 6, 0.5 / 7}, {"chebyquad8", KF_CHEBYQUAD, 8, 0.5 / 9},
      {"quadratic5", KF_QUADRATIC, 5, 1.0},     {"quadratic10", KF_QUADRATIC, 10, 1.0},
      {"quadratic20", KF_QUADRATIC, 20, 1.0},   {"quadratic5/.5", KF_QUADRATIC, 5, 1.0, 0.5},
      {"quadratic10/.5", KF_QUADRATIC, 10, 1.0, 0.5}, {"quadratic20/.5", KF_QUADRATIC, 20, 1.0, 0.5},
      {"quadratic5/1", KF_QUADRATIC, 5, 1.0, 1.0},    {"quadratic10/1", KF_QUADRATIC, 10, 1.0, 1.0},
      {"quadratic20/1", KF_QUADRATIC, 20, 1.0, 1.0},
  };
}

#endif
