#ifndef CRV_TEST_DASKR_RUNNER_H
#define CRV_TEST_DASKR_RUNNER_H
/* Drives the DAE solver the way an integration loop does: intermediate-output
 * mode, one call per internal step, through a list of output times. */

#include <math.h>

#include <string>
#include <vector>

#include "ida_oracle.h"

struct DaskrOptions {
  double rtol = 1e-6;
  double atol = 1e-6;
  std::vector<double> atolVector; /* per component, when given */
  int maxOrder = 5;     /* INFO(9) when below 5 */
  bool userJacobian = false;
  bool banded = false;  /* INFO(6) with ml, mu */
  int ml = 0, mu = 0;
  double hmax = 0.0;    /* INFO(7) when positive */
  bool stopAtRoot = false; /* end the run at the first root */
};

struct DaskrRun {
  bool ok = false;
  int lastIdid = 0;
  std::vector<int> idids;
  std::vector<double> times;
  std::vector<std::vector<double>> values;
  std::vector<double> rootTimes;
  std::vector<std::vector<int>> rootSigns;
  long steps = 0, residualCalls = 0, jacobianCalls = 0, errorTestFailures = 0, convergenceFailures = 0;
  int maxOrderUsed = 0;
  double seconds = 0.0;
};

DaskrRun daskrRun(const DaeProblem& problem, const std::vector<double>& y0, const std::vector<double>& yp0, double t0,
                  const std::vector<double>& outputTimes, const DaskrOptions& options);

/* Work-array lengths for the dense method. */
inline int daskrDenseLrw(int neq, int maxord, int nrt) {
  return 60 + ((maxord > 3 ? maxord : 3) + 4) * neq + neq * neq + 3 * nrt;
}


/* Test problems, F = f(t, y) - y' unless said otherwise. */
namespace dae_problems {

/* x' = -x */
inline void decay(double, const double* y, const double* yp, double* r, void*) { r[0] = -y[0] - yp[0]; }

/* y1' = y2, y2' = -y1: (sin t, cos t) from (0, 1) */
inline void harmonic(double, const double* y, const double* yp, double* r, void*) {
  r[0] = y[1] - yp[0];
  r[1] = -y[0] - yp[1];
}

/* The model's two tanks: V' = A V with A = [[-0.5, 1], [0.5, -1]]. */
inline void tanks(double, const double* y, const double* yp, double* r, void*) {
  r[0] = -0.5 * y[0] + 1.0 * y[1] - yp[0];
  r[1] = 0.5 * y[0] - 1.0 * y[1] - yp[1];
}
inline void tanksJacobian(double, const double*, const double*, double cj, double* pd, void*) {
  pd[0] = -0.5 - cj;
  pd[1] = 0.5;
  pd[2] = 1.0;
  pd[3] = -1.0 - cj;
}

/* y1' = -2 y1 + y2 + 2 sin t, y2' = y1 - 2 y2 + 2 (cos t - sin t): from
 * (2, 3), y1 = 2 e^-t + sin t, y2 = 2 e^-t + cos t. */
inline void forced(double t, const double* y, const double* yp, double* r, void*) {
  r[0] = -2.0 * y[0] + y[1] + 2.0 * sin(t) - yp[0];
  r[1] = y[0] - 2.0 * y[1] + 2.0 * (cos(t) - sin(t)) - yp[1];
}

/* Robertson's kinetics as an index-1 DAE: two rate equations and the
 * conservation y1 + y2 + y3 = 1. */
inline void robertson(double, const double* y, const double* yp, double* r, void*) {
  r[0] = -0.04 * y[0] + 1.0e4 * y[1] * y[2] - yp[0];
  r[1] = 0.04 * y[0] - 1.0e4 * y[1] * y[2] - 3.0e7 * y[1] * y[1] - yp[1];
  r[2] = y[0] + y[1] + y[2] - 1.0;
}

}  // namespace dae_problems
#endif
