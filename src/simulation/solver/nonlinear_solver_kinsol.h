#ifndef CRV_NONLINEAR_SOLVER_KINSOL_H
#define CRV_NONLINEAR_SOLVER_KINSOL_H
/* KINSOL (plain Newton, dense direct linear solver, difference-quotient
 * Jacobian) for one nonlinear system. The bounds min and max of the unknowns
 * are enforced through slack variables with sign constraints, so KINSOL sees
 * 3n unknowns z = (x_0 .. x_n-1, s1_0, s2_0, s1_1, s2_1, ...) with
 * s1_i = x_i - min_i >= 0 and s2_i = x_i - max_i <= 0, and 3n equations.
 *
 * Every KINSOL object lives within one solve. A runtime error of the model
 * during a residual evaluation is caught in the callback, stops KINSOL, and is
 * raised again after everything is freed. */

#include <sundials/sundials_nvector.h>

#include "simulation/simulation_data.h"

typedef struct KINSOL_SOLVER_DATA {
  double fnormtol;  /* 1e-12; the solve passes the constant */
  double scsteptol; /* 1e-12; the solve passes the constant */
  double* res;      /* the system's n residuals */
  DATA* data;
  NONLINEAR_SYSTEM_DATA* system;
  /* set by the residual callback when the model raised */
  int thrown;
} KINSOL_SOLVER_DATA;

/* Makes the record into system->solverData; "out of memory" raises. 0. */
int nls_kinsol_allocate(DATA* data, NONLINEAR_SYSTEM_DATA* system);
/* Frees the record and clears solverData. 0. */
int nls_kinsol_free(NONLINEAR_SYSTEM_DATA* system);
/* 1 solved, 0 not. The last iterate is in the system's solution either way. */
int nonlinearSolve_kinsol(DATA* data, int sysNumber);

/* KINSOL's residual callback on the 3n unknowns; userData is the record.
 * 0, or -1 when the model raised (recorded in the record's thrown). */
int nls_kinsol_residuals(N_Vector z, N_Vector F, void* userData);
/* KINSOL's error handler; prints on LOG_NLS only. */
void nls_kinsol_errorHandler(int errorCode, const char* module, const char* function, char* message, void* userData);

#endif
