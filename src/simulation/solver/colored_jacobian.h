#ifndef CRV_COLORED_JACOBIAN_H
#define CRV_COLORED_JACOBIAN_H
/* Dense evaluation of an analytic Jacobian, one colour of columns at a time.
 * Shared by the nonlinear and linear solvers and the state selection. */

#include "simulation/simulation_data.h"

typedef int (*crv_jacobian_column_func)(struct DATA*);

/* Fills the column-major matrix A (leading dimension jacobian->sizeRows, at
 * least sizeRows*sizeCols entries) from the column function: A is zeroed, then
 * for every colour the seeds of its columns are set to 1, columnFunc runs, and
 * the results of every seeded column are copied along its sparsity pattern.
 * A pattern that points outside the matrix is a runtime error. */
void evalColoredJacobian(DATA* data, ANALYTIC_JACOBIAN* jacobian, crv_jacobian_column_func columnFunc, double* A);

#endif
