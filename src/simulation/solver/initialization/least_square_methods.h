#ifndef CRV_LEAST_SQUARE_METHODS_H
#define CRV_LEAST_SQUARE_METHODS_H
/* The derivative-free optimization methods of the numeric initialization:
 * "simplex" (the Nelder-Mead kernel with its quadratic-surface fit), "newuoa"
 * (the NEWUOA kernel) and "nelder_mead_ex" (our own Nelder-Mead variant that
 * walks a start-value homotopy in lambda). Each returns 0 when the objective
 * at its end point is at most 1e-5, 1 when it is larger, negative when it
 * failed; a throw from the model passes on after the method has released
 * what it holds. */

#include "simulation/solver/initialization/init_data.h"

int simplex_initialization(INIT_DATA* initData);
int newuoa_initialization(INIT_DATA* initData);
int nelderMeadEx_initialization(INIT_DATA* initData, double* lambda, int lambdaSteps);

/* The extended Nelder-Mead optimiser: *lambda is read at the start and written
 * at the end, *iterations (when given) receives the iteration count. */
void NelderMeadOptimization(INIT_DATA* initData, int lambdaSteps, int maxIterations, int dumpInterval,
                            double* lambda, int* iterations);

/* The objective of the kernels, whose callbacks carry no user data: the
 * least-squares value at x (lambda 1) of the model and residual array that the
 * running method set. One method runs at a time. */
extern DATA* crvKernelData;
extern double* crvKernelResiduals;
void crvKernelLeastSquare(const long* n, const double* x, double* f);

#endif
