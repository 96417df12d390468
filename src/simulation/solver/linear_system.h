#ifndef CRV_LINEAR_SYSTEM_H
#define CRV_LINEAR_SYSTEM_H
/* Linear systems A x = b of the generated model: allocation, release, solve
 * dispatch by SIMULATION_INFO.lsMethod through the linear method table, and
 * reporting. */

#include "simulation/simulation_data.h"

/* One row of the linear method table. */
typedef struct LS_METHOD_ROW {
  const char* name;
  const char* description;
  /* Makes the method's record in system->solverData (and what else the
   * method needs of the system, such as the dense matrix). */
  void (*allocate)(DATA* data, LINEAR_SYSTEM_DATA* system);
  /* Releases what this row's allocate made and clears solverData. */
  void (*free)(DATA* data, LINEAR_SYSTEM_DATA* system);
  /* 1 solved, 0 not. */
  int (*solve)(DATA* data, int sysNumber);
  /* The element setter installed in the system at allocation. */
  void (*setAElement)(int row, int column, double value, int ordinal, LINEAR_SYSTEM_DATA* system);
} LS_METHOD_ROW;

/* Row m is the method of value m (1 "lapack", 2 "lis"); the sentinel rows
 * have no hooks. */
extern const LS_METHOD_ROW LS_METHODS[LS_MAX + 1];

/* For every system: x and b, the solver record, and for a torn system
 * (method 1) the Jacobian set-up. Returns 0; configuration errors throw. */
int allocatelinearSystem(DATA* data);
/* Releases what allocatelinearSystem made, each record by the row that made
 * it. Returns 0 (an unknown lsMethod throws, after releasing). */
int freelinearSystem(DATA* data);
/* Always 0; the outcome is the system's solved flag. */
int solve_linear_system(DATA* data, int sysNumber);
/* 1 when some system is unsolved (each one reported when printing is asked
 * for), else 0. */
int check_linear_solutions(DATA* data, int printFailingSystems);

/* Element setters installed at allocation; the ordinal is not used. An
 * element outside the matrix is a runtime error. */
void setAElementLAPACK(int row, int column, double value, int ordinal, LINEAR_SYSTEM_DATA* system);
void setAElementLis(int row, int column, double value, int ordinal, LINEAR_SYSTEM_DATA* system);

/* 1 when the system's matrix is its analytic Jacobian and its right-hand side
 * the negated residual at x = 0 (a torn system). */
static inline int linearSystemUsesJacobian(const LINEAR_SYSTEM_DATA* system) { return system->method == 1; }

#endif
