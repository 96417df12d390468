#ifndef CRV_LINEAR_SOLVER_LIS_H
#define CRV_LINEAR_SOLVER_LIS_H
/* The sparse iterative linear solver "lis": flexible GMRES on a CSR matrix. */

#include "simulation/simulation_data.h"
#include "simulation/solver/lis_adapter.h"

typedef struct LIS_SOLVER_DATA {
  LIS_MATRIX A;  /* exists only during a solve */
  LIS_VECTOR x;  /* solution, and the start guess of the next solve */
  LIS_VECTOR b;
  LIS_SOLVER solver;
  long nColumns;
  long nRows;
  long nonZeroCount;
  /* scratch of torn systems, made at their first solve */
  double* jacobian; /* dense, nRows x nColumns */
  double* work;     /* nRows */
} LIS_SOLVER_DATA;

/* Returns 0; throws when the record cannot be made. */
int allocateLisData(long nRows, long nColumns, long nonZeroCount, void** solverData);
/* Destroys the solver and both vectors; the record belongs to the caller.
 * Returns 0. */
int freeLisData(void** solverData);
/* 1 solved (verified by the true residual), 0 not. */
int solveLis(DATA* data, int sysNumber);

#endif
