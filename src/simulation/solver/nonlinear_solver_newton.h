#ifndef CRV_NONLINEAR_SOLVER_NEWTON_H
#define CRV_NONLINEAR_SOLVER_NEWTON_H
/* Damped Newton method for one nonlinear system: dense Jacobian (analytic or
 * forward differences), LAPACK dgesv for the step, four damping strategies
 * and restarts with a loosening tolerance. */

#include "simulation/simulation_data.h"

typedef struct NEWTON_SOLVER_DATA {
  double* residualScaling;
  double* scaledResiduals;
  int n;
  double* x;
  double* fvec;
  double xtol;
  double ftol;
  int nfev;
  int maxfev;
  int info;
  double epsfcn;
  double* fjac;
  double* rwork;
  int* iwork;
  int numberOfIterations;
  int numberOfFunctionEvaluations;

  double* xNew;
  double* xIncrement;
  double* fOld;
  double* fvecMinimum;
  double* deltaF;
  double* deltaX;

  /* Levels opened around model calls and not closed yet (LOG_NLS_V, LOG_NLS):
   * a runtime error in the model skips their closes. */
  int openVerboseLevels;
  int openLevels;
} NEWTON_SOLVER_DATA;

/* Allocation failures throw without a thread record. Returns 0. */
int allocateNewtonData(long n, void** solverData);
/* Prints the statistics on LOG_STATS_V and frees the record's arrays (not the
 * record). Returns 0. */
int freeNewtonData(void** solverData);
/* 1 when solved, 0 when not; solution is written only on success. The
 * model's runtime errors pass through to the caller. */
int solveNewton(DATA* data, int sysNumber);

int wrapper_fvec_newton(const int* n, const double* x, double* fvec, const int* flag, DATA* data, int sysNumber);
/* One Newton run from solverData->x with the tolerance tol. */
void newtonIteration(NEWTON_SOLVER_DATA* solverData, DATA* data, int sysNumber, double tol);
/* dgesv on fjac and fvec; 0 and xIncrement set, or -1 (singular or illegal). */
int solveLinearSystem(int n, int* iwork, double* fvec, double* fjac, NEWTON_SOLVER_DATA* solverData);
int getAnalyticalJacobianNewton(DATA* data, double* fjac, int sysNumber);
/* Closes the levels a runtime error left open in a solve of this record. */
void newtonCloseOpenLevels(NEWTON_SOLVER_DATA* solverData);
void printErrors(double deltaX, double deltaXScaled, double deltaF, double errorF, double scaledErrorF, double tol);

#endif
