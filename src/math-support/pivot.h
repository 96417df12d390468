#ifndef CRV_PIVOT_H
#define CRV_PIVOT_H
/* Gaussian elimination with full pivoting, used by the dynamic state selection
 * to find a regular block of a constraint Jacobian. */

/* Eliminates the column-major nRows x nColumns matrix A in place. The matrix
 * is addressed only through the permutations: element (i, j) is
 * A[rowPivot[i] + nRows * columnPivot[j]]. A pivot is swapped only when the
 * largest remaining element is more than 1.125 times larger in magnitude than
 * the current one, so that a selection stays put while it is good enough.
 * Returns 0, or -1 when the remaining block is zero (the permutations then
 * hold what was reached so far). */
int pivot(double* A, long nRows, long nColumns, long* rowPivot, long* columnPivot);

#endif
