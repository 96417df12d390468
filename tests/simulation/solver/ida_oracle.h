#ifndef CRV_TEST_IDA_ORACLE_H
#define CRV_TEST_IDA_ORACLE_H
/* SUNDIALS IDA as an independent judge of the DAE solver in tests and
 * benchmarks (never linked into the runtime). */

#include <vector>

/* F(t, y, y') = 0 and optional root functions, in plain C terms. */
struct DaeProblem {
  int n = 0;
  void (*residual)(double t, const double* y, const double* yp, double* r, void* user) = nullptr;
  int nrt = 0;
  void (*roots)(double t, const double* y, const double* yp, double* g, void* user) = nullptr;
  /* dF/dy + cj dF/dy' into pd (column-major n x n, zeroed), when known */
  void (*jacobian)(double t, const double* y, const double* yp, double cj, double* pd, void* user) = nullptr;
  void* user = nullptr;
};

struct OracleRun {
  bool ok = false;
  std::vector<double> times;               /* the output times reached */
  std::vector<std::vector<double>> values; /* y at those times */
  std::vector<double> rootTimes;           /* roots met on the way (the run goes on) */
  long steps = 0;
  long residualCalls = 0; /* including those of the difference Jacobian */
  long jacobianCalls = 0;
  double seconds = 0.0;
};

/* Integrates from t0 through the output times with IDA's dense direct
 * solver and its difference Jacobian (atol one value, or one per component). */
OracleRun idaRun(const DaeProblem& problem, const std::vector<double>& y0, const std::vector<double>& yp0, double t0,
                 const std::vector<double>& outputTimes, double rtol, const std::vector<double>& atol,
                 int maxOrder = 5);

#endif
