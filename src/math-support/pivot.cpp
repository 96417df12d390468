/*
 * Reduces a matrix to upper triangular form as seen through two permutation arrays; a swap
 * exchanges indexes and moves no matrix entry. Each step searches the remaining block, settles the
 * pivot, then clears the column below it. Both permutations are read from the first step on, so
 * the caller must fill them with valid index orders beforehand.
 */
#include "math-support/pivot.h"

#include <math.h>

namespace {

inline double& element(double* A, long nRows, const long* rowPivot, const long* columnPivot, long i, long j) {
  return A[rowPivot[i] + nRows * columnPivot[j]];
}

}  // namespace

int pivot(double* A, long nRows, long nColumns, long* rowPivot, long* columnPivot) {
  const long steps = nRows < nColumns ? nRows : nColumns;
  for (long i = 0; i < steps; ++i) {
    /* Largest magnitude in the remaining block; only a strictly larger value
     * replaces the best, so ties keep the first and NaN is never taken. */
    double best = 0.0;
    long bestRow = -1;
    long bestColumn = -1;
    for (long r = i; r < nRows; ++r) {
      for (long c = i; c < nColumns; ++c) {
        double magnitude = fabs(element(A, nRows, rowPivot, columnPivot, r, c));
        if (magnitude > best) {
          best = magnitude;
          bestRow = r;
          bestColumn = c;
        }
      }
    }
    if (bestRow < 0) return -1;

    // With a current magnitude of 8, a best of 9 changes nothing, because 1.125 * 8 = 9 is not
    // below 9; a best of 9.5 swaps. A zero pivot is swapped out whenever this line is reached, so
    // the division below has a nonzero divisor.
    if (1.125 * fabs(element(A, nRows, rowPivot, columnPivot, i, i)) < best) {
      long t = rowPivot[i];
      rowPivot[i] = rowPivot[bestRow];
      rowPivot[bestRow] = t;
      t = columnPivot[i];
      columnPivot[i] = columnPivot[bestColumn];
      columnPivot[bestColumn] = t;
    }

    const double p = element(A, nRows, rowPivot, columnPivot, i, i);
    for (long k = i + 1; k < nRows; ++k) {
      double& below = element(A, nRows, rowPivot, columnPivot, k, i);
      if (below != 0.0) { /* true for NaN as well */
        const double f = -below / p;
        below = 0.0;
        for (long j = i + 1; j < nColumns; ++j) {
          element(A, nRows, rowPivot, columnPivot, k, j) += f * element(A, nRows, rowPivot, columnPivot, i, j);
        }
      }
    }
  }
  return 0;
}
