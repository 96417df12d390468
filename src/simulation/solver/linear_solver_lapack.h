#ifndef CRV_LINEAR_SOLVER_LAPACK_H
#define CRV_LINEAR_SOLVER_LAPACK_H
/* The dense linear solver "lapack" on LAPACK's dgesv. */

#include "simulation/simulation_data.h"

typedef struct LAPACK_SOLVER_DATA {
  int* ipiv; /* n pivot indexes */
  int nrhs;  /* 1 */
  int info;  /* result of the last dgesv */
  double* work; /* n */
} LAPACK_SOLVER_DATA;

/* Returns 0; throws when memory runs out. */
int allocateLapackData(long size, void** solverData);
/* Frees the arrays; the record belongs to the caller. Returns 0. */
int freeLapackData(void** solverData);
/* 1 solved, 0 not (x then keeps its previous value). */
int solveLapack(DATA* data, int sysNumber);

#endif
