#ifndef CRV_LINEAR_SYSTEM_H
#define CRV_LINEAR_SYSTEM_H
/* Linear systems A x = b of the generated model: allocation, release, solve
 * dispatch by SIMULATION_INFO.lsMethod (1 "lapack", 2 "lis") and reporting. */

#include "simulation/simulation_data.h"

/* For every system: x and b, the solver record, and for a torn system
 * (method 1) the Jacobian set-up. Returns 0; configuration errors throw. */
int allocatelinearSystem(DATA* data);
/* Releases what allocatelinearSystem made. Returns 0. */
int freelinearSystem(DATA* data);
/* Always 0; the outcome is the system's solved flag. */
int solve_linear_system(DATA* data, int sysNumber);
/* 1 when some system is unsolved (each one reported when printing is asked
 * for), else 0. */
int check_linear_solutions(DATA* data, int printFailingSystems);

/* Element setters installed at allocation; the ordinal is not used. */
void setAElementLAPACK(int row, int column, double value, int ordinal, LINEAR_SYSTEM_DATA* system);
void setAElementLis(int row, int column, double value, int ordinal, LINEAR_SYSTEM_DATA* system);

/* 1 when the system's matrix is its analytic Jacobian and its right-hand side
 * the negated residual at x = 0 (a torn system). */
static inline int linearSystemUsesJacobian(const LINEAR_SYSTEM_DATA* system) { return system->method == 1; }

#endif
