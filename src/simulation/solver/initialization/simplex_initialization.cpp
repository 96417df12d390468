/* The "simplex" method: the Nelder-Mead kernel on the unscaled objective. */

#include <math.h>
#include <stdlib.h>

#include "simulation/solver/initialization/least_square_methods.h"
#include "math-support/nelmead.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

namespace {

// Runs the simplex search directly on initData->vars, unless the start point already gives an
// objective of exactly zero. Model data and residual buffer reach the kernel's callback through
// globals that are set only around the protected run. Afterwards the kernel's fault code is turned
// into a negative result, or the residual report decides the return value.
struct KernelCall {
  INIT_DATA* initData;
  double* step;
  double* var;
  double func;
  long maxf, iprint, nloop, iquad, ifault;
  double stopcr, simp;
};

void runKernel(void* arg) {
  KernelCall* c = static_cast<KernelCall*>(arg);
  long n = c->initData->nVars;
  nelmead_(c->initData->vars, c->step, &n, &c->func, &c->maxf, &c->iprint, &c->stopcr, &c->nloop, &c->iquad,
           &c->simp, c->var, crvKernelLeastSquare, &c->ifault);
}

}  // namespace

int simplex_initialization(INIT_DATA* initData) {
  DATA* data = initData->simData;
  const long n = initData->nVars;
  double* step = (double*)calloc(n > 0 ? (size_t)n : 1, sizeof(double));
  double* var = (double*)calloc(n > 0 ? (size_t)n : 1, sizeof(double));
  if (!step || !var) {
    free(step);
    free(var);
    throwStreamPrint(data->threadData, "out of memory");
  }
  // The first step is a thousandth of the value's magnitude, so -50 gives 0.05; a zero start would
  // give a zero step and takes 1.0 instead.
  for (long i = 0; i < n; ++i) step[i] = initData->vars[i] != 0.0 ? fabs(initData->vars[i]) / 1000.0 : 1.0;

  KernelCall c{};
  c.initData = initData;
  c.step = step;
  c.var = var;
  c.maxf = 1000 * n;
  // With logging on, n = 2 gives a limit of 2000 evaluations and a print interval of 200.
  c.iprint = ACTIVE_STREAM(LOG_INIT) ? c.maxf / 10 : -1;
  c.stopcr = 1.0e-12;
  c.nloop = n;
  c.iquad = 0;
  c.simp = 1.0e-12;
  c.ifault = 0;

  c.func = leastSquareWithLambda(initData, 1.0);
  if (c.func == 0.0) {
    infoStreamPrint(LOG_INIT, 0,
                    "simplex_initialization | Result of leastSquare method = %g. The initial guess fits to the system",
                    c.func);
    // This early return must free both arrays itself; the globals are not set yet.
    free(step);
    free(var);
    return reportResidualValue(initData);
  }

  crvKernelData = data;
  crvKernelResiduals = initData->initialResiduals;
  int threw = crv_run_protected(data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, runKernel, &c);
  crvKernelData = nullptr;
  crvKernelResiduals = nullptr;
  // Both arrays are released before the rethrow, which would otherwise skip these frees.
  free(step);
  free(var);
  if (threw) crv_rethrow(data->threadData);

  // Evaluates again at the point the kernel left in vars, and the check for fault 1 below uses
  // this value, not c.func.
  double func = leastSquareWithLambda(initData, 1.0);
  infoStreamPrint(LOG_INIT, 0, "leastSquare=%g", func);

  switch (c.ifault) {
    case 1:
      // Running out of evaluations is tolerated when the objective is already at or below 1e-12.
      // Otherwise the negative result makes runInitialize2 reject the point.
      if (func > c.simp) {
        warningStreamPrint(LOG_INIT, 0, "Error in initialization. Solver iterated %d times without finding a solution",
                           (int)c.maxf);
        return -1;
      }
      break;
    case 2:
      warningStreamPrint(LOG_INIT, 0, "Error in initialization. Inconsistent initial conditions.");
      return -2;
    case 3:
      warningStreamPrint(LOG_INIT, 0, "Error in initialization. Number of initial values to calculate < 1");
      return -3;
    case 4:
      warningStreamPrint(LOG_INIT, 0, "Error in initialization. Internal error, NLOOP < 1.");
      return -4;
    default:
      break;
  }
  return reportResidualValue(initData);
}
