/* The least-squares objective as the derivative-free kernels call it. */
#include "simulation/solver/initialization/least_square_methods.h"

DATA* crvKernelData = nullptr;
double* crvKernelResiduals = nullptr;

void crvKernelLeastSquare(const long* n, const double* x, double* f) {
  // Value-initialised, so the fields not set below are null or zero.
  INIT_DATA initData{};
  initData.nVars = *n;
  initData.vars = const_cast<double*>(x);
  initData.initialResiduals = crvKernelResiduals;
  initData.simData = crvKernelData;
  // crvKernelData must be set before a kernel starts, because it is dereferenced here on each
  // evaluation.
  initData.nInitResiduals = crvKernelData->modelData.nInitResiduals;
  *f = leastSquareWithLambda(&initData, 1.0);
}
