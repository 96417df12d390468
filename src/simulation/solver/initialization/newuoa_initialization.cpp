/* The "newuoa" method: the NEWUOA kernel on the unscaled objective. */

#include <stdlib.h>

#include "simulation/solver/initialization/least_square_methods.h"
#include "math-support/newuoa.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

namespace {

// Minimises the least-squares objective in place: the kernel moves initData->vars directly and
// calls back into crvKernelLeastSquare. That callback takes no context argument, so the model data
// and residual buffer reach it through two globals, set just before the protected run and cleared
// right after.
struct KernelCall {
  INIT_DATA* initData;
  double* work;
  long npt, iprint, maxfun;
  double rhobeg, rhoend;
};

void runKernel(void* arg) {
  KernelCall* c = static_cast<KernelCall*>(arg);
  long n = c->initData->nVars;
  newuoa_(&n, &c->npt, c->initData->vars, &c->rhobeg, &c->rhoend, &c->iprint, &c->maxfun, c->work, crvKernelLeastSquare);
}

}  // namespace

int newuoa_initialization(INIT_DATA* initData) {
  DATA* data = initData->simData;
  const long n = initData->nVars;
  KernelCall c{};
  c.initData = initData;
  // Interpolation points and the evaluation limit grow with the unknowns: n = 3 gives 7 points and
  // at most 3000 evaluations.
  c.npt = 2 * n + 1;
  c.rhobeg = 10.0;
  c.rhoend = 1.0e-12;
  c.iprint = ACTIVE_STREAM(LOG_INIT) ? 1000 : 0;
  c.maxfun = 1000 * n;
  long size = crv_newuoa_work_size(n, c.npt);
  c.work = (double*)calloc(size > 0 ? (size_t)size : 1, sizeof(double));
  if (!c.work) throwStreamPrint(data->threadData, "out of memory");

  crvKernelData = data;
  crvKernelResiduals = initData->initialResiduals;
  int threw = crv_run_protected(data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, runKernel, &c);
  // Cleanup precedes the rethrow, so a throwing model neither leaks the workspace nor leaves the
  // globals set.
  free(c.work);
  crvKernelData = nullptr;
  crvKernelResiduals = nullptr;
  if (threw) crv_rethrow(data->threadData);
  return reportResidualValue(initData);
}
